// What the bridge does to every answer after its route (or refusal) has set
// it and before the library writes it: the answer's content coding, decided
// by the bridge, and no offer of byte ranges, which the bridge never serves.
//
// The coding is the one the framing chose from the request's Accept-Encoding
// (kAnswerCodingField, see AnswerCoding); the library is never given the
// request's own Accept-Encoding, so it compresses nothing itself. An answer
// is compressed only where that helps:
// - a JSON body of at least kCompressFromSize bytes: below, the saving is a
//   few hundred bytes at most (the 43-byte health answer would grow to 63
//   with gzip), while a compressor's setup (deflate's window and hash tables,
//   about 256 KiB, brotli's more) costs more than writing the whole answer;
//   nginx's gzip_min_length practice, at the 1 KiB that common setups use;
// - and only when the compressed body is smaller than the body.
// Compressed with the library's own compressors (gzip: zlib's default level;
// br: brotli's default quality), so a build whose library has none (the
// Windows build) sends every answer as it is.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/connections/AnswerCoding.h"

namespace quorvel {

inline constexpr std::size_t kCompressFromSize = 1024;

// Removes the library's Accept-Ranges (it offers "bytes" on HEAD answers)
// and compresses the body as described above, setting Content-Encoding and
// Content-Length. Never throws: a failure leaves the body as it was.
void finishAnswer(const httplib::Request& req, httplib::Response& res) noexcept;

// `body` in `coding`, by the library's compressor; nothing when the library
// of this build has none for it or it fails.
std::optional<std::string> compressedBody(std::string_view body, AnswerCoding coding);

}  // namespace quorvel
