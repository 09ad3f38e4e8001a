// CryptoNatives: the rows of the native table through which Java code
// reaches the checksums, inflate, the block compressor, the transcoders, the
// byte-array helpers and Base64 of jvm/crypto.
//
// Every function here has the row signature of the native table and follows
// the native call convention: arguments from the cells in Java order (read
// by the entry stubs of CryptoStubs.h), the result in cell 0, and a status
// (0; 1 when the thread gave way; 52, 53, 55, 60 as Java exceptions; 0 with
// an exception raised through NativeExceptions). Ranges are checked against
// their arrays, in 64-bit sums, before any element is touched.
//
// The compression natives share one static CompressorState. A
// CompressorScope records the calling thread for the engine's yield points
// and, when the VM keeps old objects secure, clears the whole state as the
// call ends.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/crypto/BlockCompressor.h"

namespace tarnel::jvm {

// The CryptoBlock encrypt and decrypt natives move a Java array's range
// through the block streams this many bytes at a time: writes of the
// encryptor, reads of the decryptor.
inline constexpr int kCryptoBlockWriteBytes = 512;
inline constexpr int kCryptoBlockReadBytes = 1024;

CompressorState& cryCompressorState();

class CompressorScope {
public:
    explicit CompressorScope(VmThread* thread);
    ~CompressorScope();
    CompressorScope(const CompressorScope&) = delete;
    CompressorScope& operator=(const CompressorScope&) = delete;

private:
    VmThread* thread_;
};

// Checksums: start, b  /  start, byte[] data, offset, length.
VmStatus natCrc16Byte(VmThread* thread);
VmStatus natCrc16(VmThread* thread);
VmStatus natCrc24Byte(VmThread* thread);
VmStatus natCrc24(VmThread* thread);
VmStatus natCrc32Byte(VmThread* thread);
VmStatus natCrc32(VmThread* thread);

// Inflate of a byte range into a new array: gzip; zlib (raw when the flag is set).
VmStatus natGZipInflate(VmThread* thread);
VmStatus natZLibInflate(VmThread* thread);

// The block compressor over caller arrays, and the CryptoBlock operations without a cipher
// (data range).
VmStatus natCompressToArray(VmThread* thread);
VmStatus natDecompressToArray(VmThread* thread);
VmStatus natCompressBlock(VmThread* thread);
VmStatus natDecompressBlock(VmThread* thread);
VmStatus natCryptoBlockCompress(VmThread* thread);
VmStatus natCryptoBlockDecompress(VmThread* thread);
// The CryptoBlock operations with a cipher: key, cipher code, data range, padding code.
VmStatus natCryptoBlockEncrypt(VmThread* thread);
VmStatus natCryptoBlockDecrypt(VmThread* thread);
VmStatus natCryptoBlockCompressEncrypt(VmThread* thread);
VmStatus natCryptoBlockDecryptDecompress(VmThread* thread);

// Character sets.
VmStatus natTranscoderDecode(VmThread* thread);
VmStatus natTranscoderEncode(VmThread* thread);

// Byte-level access to byte and char arrays.
VmStatus natArrayToString(VmThread* thread);
VmStatus natCopyArrayBytes(VmThread* thread);
VmStatus natPutBigEndian(VmThread* thread);
VmStatus natGetBigEndian(VmThread* thread);

// Base64.
VmStatus natBase64Decode(VmThread* thread);
VmStatus natBase64Encode(VmThread* thread);

} // namespace tarnel::jvm
