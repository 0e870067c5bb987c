// write_rendezvous_message + parse_rendezvous_message against the
// protoc-generated libprotobuf code for the same messages. Our parse reads
// from the received frame as shared bytes, as the stream hands it over.

#include <benchmark/benchmark.h>

#include <string>

#include "rendezvous_oracle.pb.h"
#include "zyk_common/rendezvous.hpp"

namespace {

namespace rv = zyk_common::rendezvous;
using zyk_common::Bytes;

// Each builder fills one message twice with the same values, once in our types and once in the
// generated ones, and the two runners then time the same work on either half. A runner encodes the
// message once before the loop; each iteration encodes it again and parses that first frame.
// Nothing here compares the two halves, so a field added to one must be added to the other by hand
// or the figures stop being comparable.
struct Sample {
  rv::RendezvousMessage ours;
  oracle::RendezvousMessage theirs;
};

std::string bytes_text(size_t n, char seed) {
  std::string s(n, '\0');
  // Gives the same bytes on every run, with the pattern repeating after 256. Seed 1 starts 1, 32,
  // 63, 94, and at i = 9 the product 279 wraps to 23, giving 24.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 31));
  return s;
}

Sample key_exchange() {
  Sample s;
  auto& ke = rv::set_body<rv::body_field::kKeyExchange>(s.ours);
  auto* theirs = s.theirs.mutable_key_exchange();
  std::string key = bytes_text(32, 1), params = bytes_text(64, 2);
  ke.key_material.push_back(Bytes::copy_from(key));
  ke.signed_params = Bytes::copy_from(params);
  ke.version = 1;
  theirs->add_key_material(key);
  theirs->set_signed_params(params);
  theirs->set_version(1);
  return s;
}

Sample nat_response() {
  Sample s;
  auto& r = rv::set_body<rv::body_field::kTestNatResponse>(s.ours);
  auto* theirs = s.theirs.mutable_test_nat_response();
  r.port = 50123;
  theirs->set_port(50123);
  // Our nested message is optional and has to be created before its fields are set. On the other
  // side mutable_config_update() creates it on the first call and returns the same object later.
  auto& update = r.config_update.emplace();
  update.serial = 7;
  theirs->mutable_config_update()->set_serial(7);
  for (const char* server : {"rs-ny.example.net:21116", "rs-sg.example.net:21116", "203.0.113.7:21116"}) {
    update.rendezvous_servers.emplace_back(server);
    theirs->mutable_config_update()->add_rendezvous_servers(server);
  }
  return s;
}

Sample http_request() {
  Sample s;
  auto& r = rv::set_body<rv::body_field::kHttpProxyRequest>(s.ours);
  auto* theirs = s.theirs.mutable_http_proxy_request();
  r.method = "POST";
  r.path = "/api/switch-grant?session=1";
  // Read back from our half, so the two cannot drift apart.
  theirs->set_method(r.method);
  theirs->set_path(r.path);
  for (int i = 0; i < 8; ++i) {
    // The reference holds only until the next emplace_back, which may move the vector's elements;
    // it is not kept beyond this pass.
    auto& h = r.headers.emplace_back();
    h.name = "X-Header-" + std::to_string(i);
    h.value = "value of header " + std::to_string(i);
    auto* th = theirs->add_headers();
    th->set_name(h.name);
    th->set_value(h.value);
  }
  std::string body = bytes_text(1024, 3);
  r.body = Bytes::copy_from(body);
  theirs->set_body(body);
  return s;
}

Sample http_response() {
  Sample s;
  auto& r = rv::set_body<rv::body_field::kHttpProxyResponse>(s.ours);
  auto* theirs = s.theirs.mutable_http_proxy_response();
  r.status = 200;
  theirs->set_status(200);
  // With 1 MiB in a single field, the handling of payload bytes shows rather than the handling of
  // fields.
  std::string body = bytes_text(1024 * 1024, 4);
  r.body = Bytes::copy_from(body);
  theirs->set_body(body);
  return s;
}

void run_ours(benchmark::State& state, const Sample& sample) {
  // Made once outside the loop, so every parse reads the same buffer and the copy is not timed.
  Bytes frame = Bytes::copy_from(*rv::write_rendezvous_message(sample.ours));
  for (auto _ : state) {
    auto bytes = rv::write_rendezvous_message(sample.ours);
    benchmark::DoNotOptimize(bytes->data());
    auto back = rv::parse_rendezvous_message(frame);
    if (!back.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&*back);
  }
}

void run_theirs(benchmark::State& state, const Sample& sample) {
  std::string frame = sample.theirs.SerializeAsString();
  for (auto _ : state) {
    // A new string each pass, so the cost of its memory is measured, as it is for the result our
    // writer returns.
    std::string bytes;
    sample.theirs.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
    // A new message each pass; reusing one would let libprotobuf keep memory from the parse
    // before.
    oracle::RendezvousMessage back;
    if (!back.ParseFromString(frame)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&back);
  }
}

// The sample is a temporary that lives until run_ours returns, and building it falls outside the
// timed loop.
void Ours_CodecKeyExchange(benchmark::State& state) { run_ours(state, key_exchange()); }
void Baseline_CodecKeyExchange(benchmark::State& state) { run_theirs(state, key_exchange()); }
void Ours_CodecTestNatResponse(benchmark::State& state) { run_ours(state, nat_response()); }
void Baseline_CodecTestNatResponse(benchmark::State& state) { run_theirs(state, nat_response()); }
void Ours_CodecHttpProxyRequest(benchmark::State& state) { run_ours(state, http_request()); }
void Baseline_CodecHttpProxyRequest(benchmark::State& state) { run_theirs(state, http_request()); }
void Ours_CodecHttpProxyResponse1MiB(benchmark::State& state) { run_ours(state, http_response()); }
void Baseline_CodecHttpProxyResponse1MiB(benchmark::State& state) { run_theirs(state, http_response()); }

BENCHMARK(Ours_CodecKeyExchange);
BENCHMARK(Baseline_CodecKeyExchange);
BENCHMARK(Ours_CodecTestNatResponse);
BENCHMARK(Baseline_CodecTestNatResponse);
BENCHMARK(Ours_CodecHttpProxyRequest);
BENCHMARK(Baseline_CodecHttpProxyRequest);
BENCHMARK(Ours_CodecHttpProxyResponse1MiB);
BENCHMARK(Baseline_CodecHttpProxyResponse1MiB);

}  // namespace
