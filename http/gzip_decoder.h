#pragma once
// The gzip decoding of a response body, done by the client itself rather than
// by curl, so that no other coding is decoded behind its back.
#include <zlib.h>

#include <algorithm>
#include <cstddef>

#include "system/error.h"

namespace http {

// Decodes a gzip body (one or more members) as it is read.
class GzipDecoder {
 public:
  GzipDecoder() {
    ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    if (ok_) inflateGetHeader(&stream_, &header_);
  }
  ~GzipDecoder() { inflateEnd(&stream_); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    MaybeError error;
  };

  Step decode(const char* in, std::size_t inSize, char* out, std::size_t outSize) {
    if (!ok_) return {0, 0, Error{"gzip: out of memory"}};
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, 1u << 30));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(outSize, 1u << 30));
    const uInt availIn = stream_.avail_in, availOut = stream_.avail_out;
    int rc = Z_OK;
    if (memberEnded_ && stream_.avail_in > 0) {
      inflateReset(&stream_);  // another member follows
      inflateGetHeader(&stream_, &header_);
      memberEnded_ = false;
    }
    rc = inflate(&stream_, Z_NO_FLUSH);
    Step step{availIn - stream_.avail_in, availOut - stream_.avail_out, {}};
    if (rc == Z_STREAM_END) {
      memberEnded_ = true;
    } else if (rc == Z_MEM_ERROR) {
      step.error = Error{"gzip: out of memory"};
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // zlib's own message is not shown: whether the member's header was
      // read whole tells the two cases apart (zlib sets `done` to 1 then, and
      // to -1 for a header that is not gzip's).
      step.error = Error{header_.done == 1 ? "gzip: corrupt data" : "gzip: invalid header"};
    }
    return step;
  }

  // Whether the body may end here: at the end of a member.
  bool complete() const { return memberEnded_; }

 private:
  z_stream stream_{};
  gz_header header_{};  // filled in by zlib as a member's header is read
  bool ok_ = false;
  bool memberEnded_ = false;
};

}  // namespace http
