// A library that is not the programming library: it has no "Start" entry.
extern "C" __attribute__((visibility("default"))) int NotStart() { return 0; }
