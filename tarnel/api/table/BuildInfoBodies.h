// The device services' build information and hardware values. See
// ExportTable.h.
TARNEL_OWN(void, KovGetBuildInfo, (void* record))
TARNEL_OWN(void, KovGetMemoryInfo, ())
TARNEL_OWN(std::uint32_t, KovGetHWV, (std::uint32_t key, std::uint8_t* out))
