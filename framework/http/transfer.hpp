// One hop of a request on the network thread, and the state that the waiting
// task shares with it.
#pragma once

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/http/client.hpp"

namespace tavu::http {

struct Client::Core {
  ClientOptions options;
  ProxyMatcher proxy;
  runtime::Runtime* rt = nullptr;
  CURLSH* share = nullptr;
  ~Core();
};

namespace detail {

struct Head {
  int status = 0;
  Headers headers;
  std::optional<std::uint64_t> content_length;
  bool spaced_length_name = false;  // "Content-Length :", which curl does not read
};

struct Transfer : std::enable_shared_from_this<Transfer> {
  // Pauses the transfer when this much is waiting for the reader.
  static constexpr std::size_t HIGH_WATER = 4 << 20;
  static constexpr std::size_t LOW_WATER = 1 << 20;

  Transfer(std::shared_ptr<Client::Core> c, runtime::Runtime& rt);
  ~Transfer();

  // Network thread.
  void finish(CURLcode code);
  std::size_t on_header(const char* data, std::size_t n);
  std::size_t on_write(const char* data, std::size_t n);

  // Any thread: stop it; readers see `why` (or the end when none).
  void abort(std::optional<HttpError> why);
  // Any thread: the reader took data; unpause when it was paused.
  void resume_if_paused();

  std::shared_ptr<Client::Core> core;
  runtime::Runtime& rt;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string body_out;  // request body
  std::string url;       // for error texts
  Addresses allowed;     // the only addresses a socket may go to
  char errbuf[CURL_ERROR_SIZE] = {};

  // Header parsing (network thread until the head is out).
  Head building;
  bool head_out = false;
  bool head_only = false;               // a HEAD request: no body follows any head
  const char* framing_error = nullptr;  // the head was refused: the cause to report

  runtime::Completion<HttpResult<Head>> head;

  std::mutex mu;
  std::deque<Bytes> chunks;
  std::size_t queued = 0;
  bool paused = false;
  bool finished = false;
  std::optional<HttpError> error;
  bool collecting = false;
  std::uint64_t limit = 0;
  Bytes collected;
  bool over_limit = false;
  std::optional<runtime::Completion<bool>> waiter;

  void wake_locked(std::optional<runtime::Completion<bool>>& out) {
    if (waiter) out = std::exchange(waiter, std::nullopt);
  }
};

}  // namespace detail
}  // namespace tavu::http
