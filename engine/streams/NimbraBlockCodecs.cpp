#include "engine/streams/NimbraBlockCodecs.h"

#include <bzlib.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <vector>

#include "engine/streams/NimbraPPMd.h"

namespace nimbra {

namespace {

// The libraries count bytes in 32 bits.
bool FitsLibrary(size_t n) {
  return n <= UINT_MAX;
}

// Runs a zlib or bzip2 decoder `stream` (input already set) into `output` with `step` until the
// data ends, and returns what `DecompressBlock` promises. `step` answers whether the data ended,
// or nothing when the library refused it. When the output fills before the end, one more byte
// of room tells data that goes on from data that ends exactly there.
template <typename TLibStream, typename Step>
std::optional<size_t> DecodeToEnd(TLibStream& stream, std::span<uint8_t> output, Step&& step) {
  using TOut = decltype(stream.next_out);
  uint8_t probe = 0;
  bool probing = false;
  stream.next_out = reinterpret_cast<TOut>(output.data());
  stream.avail_out = static_cast<decltype(stream.avail_out)>(output.size());
  if (output.empty()) {
    // zlib refuses an output pointer of nil, which an empty buffer may have.
    probing = true;
    stream.next_out = reinterpret_cast<TOut>(&probe);
    stream.avail_out = 1;
  }
  for (;;) {
    const auto inBefore = stream.avail_in;
    const auto outBefore = stream.avail_out;
    const std::optional<bool> ended = step();
    if (!ended) return std::nullopt;
    if (*ended) break;
    if (stream.avail_out == 0) {
      if (probing) return output.size() + 1;
      probing = true;
      stream.next_out = reinterpret_cast<TOut>(&probe);
      stream.avail_out = 1;
      continue;
    }
    // Room left and not ended: the input ran out, or the decoder is stuck.
    if (stream.avail_in == 0) return std::nullopt;
    if (stream.avail_in == inBefore && stream.avail_out == outBefore) return std::nullopt;
  }
  if (stream.avail_in != 0) return std::nullopt;  // bytes after the end mark
  if (probing) return stream.avail_out == 0 ? output.size() + 1 : output.size();
  return output.size() - stream.avail_out;
}

std::optional<size_t> ZlibCompress(int mode, std::span<const uint8_t> input,
                                   std::span<uint8_t> output) {
  if (mode < 0 || mode > 9) return std::nullopt;
  uLongf length = output.size();
  if (compress2(output.data(), &length, input.data(), input.size(), mode) != Z_OK)
    return std::nullopt;
  return length;
}

// A zlib stream is a 2-byte header, the deflate data and a 4-byte Adler-32 of the output.
constexpr size_t ZlibHeaderSize = 2;
constexpr size_t ZlibTrailerSize = 4;

// Whether `header` opens a zlib stream of deflate data without a preset dictionary.
bool IsZlibHeader(uint8_t cmf, uint8_t flg) {
  const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
  const bool checked = ((static_cast<unsigned>(cmf) << 8) | flg) % 31 == 0;
  const bool presetDictionary = (flg & 0x20) != 0;
  return deflate && checked && !presetDictionary;
}

// The block's own CRC-32 checks every decoded byte, so the zlib wrapper's Adler-32 would check
// them a second time at a cost close to that of inflating stored data: the header is checked
// here and the deflate data between header and trailer inflated raw. The trailer must be there,
// and nothing may follow the data, as before.
std::optional<size_t> ZlibDecompress(std::span<const uint8_t> input, std::span<uint8_t> output) {
  if (input.size() < ZlibHeaderSize + ZlibTrailerSize || !IsZlibHeader(input[0], input[1]))
    return std::nullopt;
  const std::span<const uint8_t> deflated =
      input.subspan(ZlibHeaderSize, input.size() - ZlibHeaderSize - ZlibTrailerSize);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  struct TEnd {
    z_stream& s;
    ~TEnd() { inflateEnd(&s); }
  } end{stream};
  stream.next_in = const_cast<Bytef*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  return DecodeToEnd(stream, output, [&]() -> std::optional<bool> {
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) return true;
    if (result == Z_OK || result == Z_BUF_ERROR) return false;
    return std::nullopt;
  });
}

std::optional<size_t> BZip2Compress(int mode, std::span<const uint8_t> input,
                                    std::span<uint8_t> output) {
  if (mode < 1 || mode > 9) return std::nullopt;
  unsigned int length = static_cast<unsigned int>(output.size());
  // Work factor 0 is the library's default.
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(output.data()), &length,
                               const_cast<char*>(reinterpret_cast<const char*>(input.data())),
                               static_cast<unsigned int>(input.size()), mode, 0, 0) != BZ_OK)
    return std::nullopt;
  return length;
}

std::optional<size_t> BZip2Decompress(std::span<const uint8_t> input, std::span<uint8_t> output) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::nullopt;
  struct TEnd {
    bz_stream& s;
    ~TEnd() { BZ2_bzDecompressEnd(&s); }
  } end{stream};
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  stream.avail_in = static_cast<unsigned int>(input.size());
  return DecodeToEnd(stream, output, [&]() -> std::optional<bool> {
    const int result = BZ2_bzDecompress(&stream);
    if (result == BZ_STREAM_END) return true;
    if (result == BZ_OK) return false;
    return std::nullopt;
  });
}

}  // namespace

int64_t CompressBound(TNimbraCompressionAlgorithm algorithm, int64_t inputSize) {
  switch (algorithm) {
    case caNone:
      return inputSize;
    case caZlib:
      return static_cast<int64_t>(compressBound(static_cast<uLong>(inputSize)));
    case caBZip2:
      // The library's documented bound: 1% more, plus 600 bytes.
      return inputSize + inputSize / 100 + 600;
    case caPPMd:
      return inputSize + inputSize / 20 + 50;
  }
  return inputSize;
}

std::optional<size_t> CompressBlock(TNimbraCompressionAlgorithm algorithm, int mode,
                                    std::span<const uint8_t> input, std::span<uint8_t> output) {
  if (input.empty() || !FitsLibrary(input.size()) || !FitsLibrary(output.size()))
    return std::nullopt;
  switch (algorithm) {
    case caNone:
      return std::nullopt;
    case caZlib:
      return ZlibCompress(mode, input, output);
    case caBZip2:
      return BZip2Compress(mode, input, output);
    case caPPMd: {
      std::vector<uint8_t> coded;
      if (!PPMdCompress(input, mode, coded) || coded.size() > output.size()) return std::nullopt;
      std::memcpy(output.data(), coded.data(), coded.size());
      return coded.size();
    }
  }
  return std::nullopt;
}

std::optional<size_t> DecompressBlock(TNimbraCompressionAlgorithm algorithm,
                                      std::span<const uint8_t> input, std::span<uint8_t> output) {
  if (!FitsLibrary(input.size()) || !FitsLibrary(output.size())) return std::nullopt;
  switch (algorithm) {
    case caNone:
      return std::nullopt;
    case caZlib:
      return ZlibDecompress(input, output);
    case caBZip2:
      return BZip2Decompress(input, output);
    case caPPMd:
      return PPMdDecompress(input, output);
  }
  return std::nullopt;
}

}  // namespace nimbra
