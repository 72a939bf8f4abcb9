/*
 * Runs a scripted HTTPS server on its own thread, with certificates generated at construction. The
 * constructor writes the CA file, loads the server's chain and key, and starts the accept loop;
 * each connection then becomes a coroutine that reads requests, records them and takes its answers
 * from the script. The script and the recorded requests are shared between the server thread and
 * the test under one mutex, and a condition variable announces each recorded request.
 */
#include "upload_test_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace plx::log_core::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Turns an OpenSSL free function into a stateless deleter, so the handles below are released even
// when check throws.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context names issuer and subject because values such as "hash" and "keyid:always" are
  // computed from their keys.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding succeeded,
  // and before check can throw.
  X509_EXTENSION_free(ext);
  check(added, value);
}

// A certificate for `key` named `common_name`, signed by the issuer (itself
// when `issuer` is null) and valid for a day around now.
Cert make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
                      std::initializer_list<std::pair<int, const char*>> extensions) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starts an hour in the past, so a small clock difference does not make the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  // The subject is already set at this point, so a self-signed certificate can copy its own name
  // as issuer.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Extensions go in after the public key, from which the key identifiers are derived, and before
  // the signature, which covers them.
  for (const auto& [nid, value] : extensions) add_extension(cert.get(), signer, nid, value);
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

template <typename Write>
std::string pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO and goes away with it, so the text is copied out first.
  return std::string(data, static_cast<std::size_t>(size));
}

struct Certificates {
  std::string ca;
  std::string server_chain;
  std::string server_key;
};

Certificates make_certificates() {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(ca_key != nullptr && server_key != nullptr, "EVP_EC_gen");
  Cert ca = make_certificate(ca_key.get(), "Upload test CA", 1, nullptr, nullptr,
                             {{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                              {NID_subject_key_identifier, "hash"}});
  // The client connects to an IP address, so the subject alternative name is an IP entry; the CA's
  // key signs the certificate.
  Cert server = make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(),
                                 {{NID_basic_constraints, "critical,CA:FALSE"},
                                  {NID_key_usage, "critical,digitalSignature"},
                                  {NID_ext_key_usage, "serverAuth"},
                                  {NID_subject_alt_name, "IP:127.0.0.1"},
                                  {NID_authority_key_identifier, "keyid:always"}});
  return Certificates{
      pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); }),
      pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); }),
      pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      }),
  };
}

}  // namespace

// Port 0 lets the system pick a free port, so parallel runs do not collide. The acceptor is
// already listening when its constructor returns.
TestHttpsServer::TestHttpsServer(const std::filesystem::path& folder, std::vector<Answer> script)
    : ca_file_(folder / "ca.pem"),
      tls_(asio::ssl::context::tls_server),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      script_(std::make_move_iterator(script.begin()), std::make_move_iterator(script.end())) {
  const Certificates certificates = make_certificates();
  std::ofstream(ca_file_, std::ios::binary) << certificates.ca;
  tls_.use_certificate_chain(asio::buffer(certificates.server_chain));
  tls_.use_private_key(asio::buffer(certificates.server_key), asio::ssl::context::pem);
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the context has no work.
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// Stopping makes run() return even with connections open. The join must finish before the members
// that the thread uses are destroyed.
TestHttpsServer::~TestHttpsServer() {
  io_.stop();
  thread_.join();
}

std::string TestHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<ReceivedRequest> TestHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestHttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so requests recorded earlier count too.
  return request_read_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

// Asked once per connection and once per request, but a new connection consumes only a stall. With
// the script {silent_after_accept, reply}, the first connection takes the stall; the second leaves
// the reply in place for its first request.
Answer TestHttpsServer::next_answer(bool at_accept) {
  std::lock_guard lock(mutex_);
  const bool stalls_connection = !script_.empty() && script_.front().kind == Answer::Kind::silent_after_accept;
  if (at_accept && !stalls_connection) return Answer{};  // go on with TLS
  // A stall scripted for a new connection cannot answer a request on an open one.
  if (script_.empty() || (!at_accept && stalls_connection))
    return Answer::with_body(500, "text/plain", "no answer scripted for this request");
  Answer answer = std::move(script_.front());
  script_.pop_front();
  return answer;
}

asio::awaitable<void> TestHttpsServer::accept_loop() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // Every connection gets its own coroutine, so a stalled client does not keep others from being
    // accepted.
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TestHttpsServer::serve(tcp::socket socket) {
  if (next_answer(true).kind == Answer::Kind::silent_after_accept) {
    // Reads until the client gives up and closes, never answering.
    std::array<char, 512> sink{};
    // The loop has no exit of its own: when the client closes, the read throws, which ends the
    // coroutine and closes the socket.
    for (;;) co_await socket.async_read_some(asio::buffer(sink), asio::use_awaitable);
  }
  asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  // Lives across requests, since a read may already have fetched bytes of the next one.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    co_await http::async_read(stream, buffer, request, asio::use_awaitable);
    ReceivedRequest received{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& header : request) {
      std::string name(header.name_string());
      // Lowers ASCII letters only, independent of the locale: "Content-Type" becomes
      // "content-type".
      for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      received.headers.emplace_back(std::move(name), std::string(header.value()));
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is sent, so a client that has its response will find the
      // request in requests().
      requests_.push_back(std::move(received));
    }
    request_read_.notify_all();
    const Answer answer = next_answer(false);
    // Going back to reading keeps the connection open without an answer until the client closes
    // it.
    if (answer.kind != Answer::Kind::reply) continue;  // silent: wait for the client to give up
    http::response<http::string_body> response(static_cast<http::status>(answer.status), request.version());
    response.set(http::field::content_type, answer.content_type);
    response.keep_alive(request.keep_alive());
    response.body() = answer.body;
    // Sets Content-Length from the body, so it must follow the body's assignment.
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::use_awaitable);
  }
}

}  // namespace plx::log_core::testing
