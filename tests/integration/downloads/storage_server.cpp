// A stand-in for the cloud file store's download host, for tests run inside
// a private network namespace. HTTPS with a certificate made at test time.
//
//   storage_server CERT KEY ADDRESS PORT LOG READY
//
// Routes:
//   /file?size=N        N bytes, chunked (no Content-Length)
//   /sized?size=N       N bytes with Content-Length
//   /truncated          promises 1 MiB, sends 64 KiB and hangs up
//   /endless            streams until the client goes away; logs where it stopped
//   /redirect           302 to /redirect-target
//   /status/N           status N
// Every request logs one line: "<path> ua=<yes|no> cookie=<yes|no>".
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/support/server_timeouts.hpp"

namespace {

std::mutex g_log_mu;
std::string g_log_path;

void log_line(const std::string& line) {
  std::lock_guard lk(g_log_mu);
  std::ofstream f(g_log_path, std::ios::app);
  f << line << "\n";
}

// The byte at offset i of every body this server sends.
char byte_at(std::uint64_t i) { return static_cast<char>((i * 7 + i / 251) % 256); }

std::uint64_t size_param(const httplib::Request& req) {
  return req.has_param("size") ? std::stoull(req.get_param_value("size")) : 0;
}

constexpr std::size_t PIECE = 64 * 1024;

bool send_piece(httplib::DataSink& sink, std::uint64_t offset, std::size_t n) {
  std::string piece(n, '\0');
  for (std::size_t k = 0; k < n; ++k) piece[k] = byte_at(offset + k);
  return sink.write(piece.data(), piece.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: storage_server CERT KEY ADDRESS PORT LOG READY\n");
    return 2;
  }
  g_log_path = argv[5];
  httplib::SSLServer server(argv[1], argv[2]);
  if (!server.is_valid()) {
    std::fprintf(stderr, "bad certificate or key\n");
    return 1;
  }
  tavu::testing::allow_slow_peers(server);
  server.set_logger([](const httplib::Request& req, const httplib::Response&) {
    log_line(req.path + " ua=" + (req.has_header("User-Agent") ? "yes" : "no") +
             " cookie=" + (req.has_header("Cookie") ? "yes" : "no"));
  });

  server.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t size = size_param(req);
    res.set_chunked_content_provider(
        "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= size) {
            sink.done();
            return true;
          }
          return send_piece(sink, offset, std::min<std::uint64_t>(PIECE, size - offset));
        });
  });
  server.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t size = size_param(req);
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return send_piece(sink, offset, std::min(PIECE, length));
                             });
  });
  server.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // hang up part-way
                               return send_piece(sink, offset, PIECE);
                             });
  });
  server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t offset, httplib::DataSink& sink) {
                                       if (!send_piece(sink, offset, PIECE)) {
                                         log_line("endless stopped at " + std::to_string(offset));
                                         return false;
                                       }
                                       return true;
                                     });
  });
  server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/redirect-target");
  });
  server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("x", "text/plain");
  });

  if (!server.bind_to_port(argv[3], std::stoi(argv[4]))) {
    std::fprintf(stderr, "cannot bind %s:%s\n", argv[3], argv[4]);
    return 1;
  }
  { std::ofstream(argv[6]) << "ready\n"; }
  server.listen_after_bind();
  return 0;
}
