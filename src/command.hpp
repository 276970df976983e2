// Settling a call from a body's result: a value becomes the JSON answer, a
// message becomes the rejection string.
#pragma once

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"

namespace tavu {

inline void settle(const Responder& r, Result<Json> result) {
  if (result) {
    r.resolve(std::move(result).value());
  } else {
    r.reject(Json(result.error()));
  }
}

inline void settle_bytes(const Responder& r, Result<Bytes> result) {
  if (result) {
    r.resolve_bytes(std::move(result).value());
  } else {
    r.reject(Json(result.error()));
  }
}

}  // namespace tavu
