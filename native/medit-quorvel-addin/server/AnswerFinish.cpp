/*
 * Shrinks large JSON answers once their body and headers are set. finishAnswer drops
 * Accept-Ranges, then compressAnswer takes the coding from the request's kAnswerCodingField and
 * has compressedBody build a separate compressed copy. Body and length change only when that copy
 * exists and is smaller, so an early return leaves them in agreement.
 */
#include "server/AnswerFinish.h"

#include <memory>

#include "server/connections/RequestFraming.h"

namespace quorvel {
namespace {

// The match is exact: a value with parameters, such as application/json; charset=utf-8, does not
// count.
bool isJson(const httplib::Response& res) {
  return res.get_header_value("Content-Type") == "application/json";
}

std::unique_ptr<httplib::detail::compressor> compressorFor(AnswerCoding coding) {
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
  if (coding == AnswerCoding::kGzip) return std::make_unique<httplib::detail::gzip_compressor>();
#endif
#ifdef CPPHTTPLIB_BROTLI_SUPPORT
  if (coding == AnswerCoding::kBrotli) {
    return std::make_unique<httplib::detail::brotli_compressor>();
  }
#endif
  // Keeps the parameter used in a build with neither library.
  static_cast<void>(coding);
  return nullptr;
}

// The library has set the body's Content-Length already: replaced, with
// Content-Encoding added, so that a failure on the way changes nothing.
void compressAnswer(const httplib::Request& req, httplib::Response& res) {
  if (res.body.size() < kCompressFromSize || res.has_header("Content-Encoding") || !isJson(res)) {
    return;
  }
  const std::optional<AnswerCoding> coding = codingNamed(req.get_header_value(kAnswerCodingField));
  if (!coding) return;
  std::optional<std::string> compressed = compressedBody(res.body, *coding);
  if (!compressed || compressed->size() >= res.body.size()) return;
  // Found before the new length is added, so the two cannot be confused; multimap iterators
  // survive the insertions. The erase and the swap come last because neither throws.
  const auto oldLength = res.headers.find("Content-Length");
  const auto encoding = res.headers.emplace("Content-Encoding", std::string(codingName(*coding)));
  try {
    res.headers.emplace("Content-Length", std::to_string(compressed->size()));
  } catch (...) {
    res.headers.erase(encoding);
    throw;
  }
  if (oldLength != res.headers.end()) res.headers.erase(oldLength);
  res.body.swap(*compressed);
}

}  // namespace

void finishAnswer(const httplib::Request& req, httplib::Response& res) noexcept {
  try {
    res.headers.erase("Accept-Ranges");
    compressAnswer(req, res);
  } catch (...) {
    // Out of memory while compressing: the answer goes out as it is.
  }
}

std::optional<std::string> compressedBody(std::string_view body, AnswerCoding coding) {
  const std::unique_ptr<httplib::detail::compressor> compressor = compressorFor(coding);
  if (!compressor) return std::nullopt;
  std::string compressed;
  // The true marks this as the last chunk, so the compressor ends its stream.
  const bool done = compressor->compress(body.data(), body.size(), true,
                                         [&compressed](const char* data, std::size_t size) {
                                           compressed.append(data, size);
                                           return true;
                                         });
  if (!done) return std::nullopt;
  return compressed;
}

}  // namespace quorvel
