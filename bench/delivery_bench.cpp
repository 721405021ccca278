// Delivery speed through a real SMTP sink on loopback (Postfix's smtp-sink,
// run as a standalone test server, which discards what it receives): Braxolin delivering a file from a flow
// file, encoding it as it goes, against curl sending the same file as a
// message encoded in advance. The two alternate within each iteration; the
// counters are medians over the iterations:
//   wall_ratio  Braxolin's wall time / curl's
//   cpu_ratio   Braxolin's CPU time / (curl's + `base64 -w 76` on the file)
//   peak_mib    Braxolin's peak resident memory
//   peer_wall_ratio  the same wall ratio for the build named in
//               BRAXOLIN_BENCH_PEER (for one, the program before a change),
//               run in each iteration too when it is given
// The iteration time reported is Braxolin's wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "mime/base64.h"

namespace {

constexpr std::int64_t kKiB = 1024;

// A temporary node with an outbound, a configuration, the file to send and
// the same file as a message encoded in advance.
class Workspace {
 public:
  Workspace(std::int64_t size, int port) {
    char pattern[] = "/tmp/braxolin-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/out");
    file_ = root_ + "/files/DATA.BIN";
    std::filesystem::create_directories(root_ + "/files");
    WriteRandomFile(size);
    WriteMessage();
    std::ofstream config(config_path());
    config << "OURZONE 2\r\nOUTBOUND " << root_ << "/out\r\nREDIRECT 2:236/100 node@example.org Bench Node\r\n"
           << "HOST 127.0.0.1:" << port << "\r\nFROMEMAIL bench@example.org\r\nSUBJECT $FILENAME$\r\n"
           << "MAILPAUSE 0\r\nNETTIMEOUT 60\r\n";
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Queues the file again (the delivery removes its line).
  void Queue() const { std::ofstream(flow_path()) << file_ << "\r\n"; }
  bool Queued() const { return std::filesystem::exists(flow_path()); }

  std::string config_path() const { return root_ + "/BRAXOLIN.INI"; }
  std::string flow_path() const { return root_ + "/out/00EC0064.FLO"; }
  const std::string& file() const { return file_; }
  std::string message() const { return root_ + "/msg.eml"; }
  std::string log() const { return root_ + "/run.log"; }

 private:
  void WriteRandomFile(std::int64_t size) const {
    std::ofstream out(file_, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::int64_t written = 0; written < size;) {
      for (auto& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      const std::int64_t bytes = std::min<std::int64_t>(size - written, block.size() * 8);
      out.write(reinterpret_cast<const char*>(block.data()), bytes);
      written += bytes;
    }
  }

  void WriteMessage() const {
    std::ifstream in(file_, std::ios::binary);
    std::ofstream out(message(), std::ios::binary);
    out << "From: Bench <bench@example.org>\r\nSubject: DATA.BIN\r\nMime-Version: 1.0\r\n"
        << "Content-type: Multipart/Mixed; boundary=B\r\n\r\n--B\r\n"
        << "Content-type: application/octet-stream; name=DATA.BIN\r\nContent-transfer-encoding: BASE64\r\n\r\n";
    std::vector<char> block(kBase64LineBytes * 1024);
    std::string line;
    for (;;) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      const std::size_t got = static_cast<std::size_t>(in.gcount());
      for (std::size_t at = 0; at < got; at += kBase64LineBytes) {
        const int count = static_cast<int>(std::min<std::size_t>(kBase64LineBytes, got - at));
        EncodeBase64LineInto(reinterpret_cast<const std::uint8_t*>(block.data() + at), count, line);
        out << line << "\r\n";
      }
      if (got < block.size()) break;
    }
    out << "\r\n--B--\r\n";
  }

  std::string root_;
  std::string file_;
};

void BM_DeliveryAgainstCurl(benchmark::State& state) {
  if (access(kSinkProgram, X_OK) != 0) {
    state.SkipWithError("smtp-sink is not installed (Debian package postfix; see bench/run)");
    return;
  }
  SmtpSink sink;
  Workspace node(state.range(0) * kKiB, sink.port());
  const std::string braxolin = ProgramBeside("braxolin");
  const std::vector<std::string> braxolin_args = {braxolin, "--console", node.config_path()};
  const std::vector<std::string> curl_args = {"curl", "-sS", "smtp://127.0.0.1:" + std::to_string(sink.port()),
                                              "--mail-from", "bench@example.org", "--mail-rcpt",
                                              "node@example.org", "-T", node.message()};
  const std::vector<std::string> base64_args = {"sh", "-c", "base64 -w 76 '" + node.file() + "' > /dev/null"};

  const std::string peer = PeerBraxolin();
  std::vector<double> brax_wall, brax_cpu, brax_peak, curl_wall, curl_cpu, base64_cpu, peer_wall;
  int pass = 0;
  for (auto _ : state) {
    ProcessRun brax, curl;
    node.Queue();
    if (pass++ % 2 == 0) {
      brax = RunProcess(braxolin_args, node.log());
      curl = RunProcess(curl_args);
    } else {
      curl = RunProcess(curl_args);
      brax = RunProcess(braxolin_args, node.log());
    }
    const ProcessRun encode = RunProcess(base64_args);
    if (brax.exit_status != 0 || node.Queued()) {
      state.SkipWithError(("Braxolin did not deliver the file; see " + node.log()).c_str());
      return;
    }
    if (curl.exit_status != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    if (!peer.empty()) {
      node.Queue();
      std::vector<std::string> peer_args = braxolin_args;
      peer_args[0] = peer;
      const ProcessRun run = RunProcess(peer_args, node.log() + ".peer");
      if (run.exit_status != 0 || node.Queued()) {
        state.SkipWithError(("the peer did not deliver the file; see " + node.log() + ".peer").c_str());
        return;
      }
      peer_wall.push_back(run.wall_seconds);
    }
    state.SetIterationTime(brax.wall_seconds);
    brax_wall.push_back(brax.wall_seconds);
    brax_cpu.push_back(brax.cpu_seconds);
    brax_peak.push_back(brax.peak_mib);
    curl_wall.push_back(curl.wall_seconds);
    curl_cpu.push_back(curl.cpu_seconds);
    base64_cpu.push_back(encode.cpu_seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * kKiB);
  state.counters["braxolin_wall_s"] = Median(brax_wall);
  state.counters["curl_wall_s"] = Median(curl_wall);
  state.counters["wall_ratio"] = Median(brax_wall) / Median(curl_wall);
  state.counters["braxolin_cpu_s"] = Median(brax_cpu);
  state.counters["curl_base64_cpu_s"] = Median(curl_cpu) + Median(base64_cpu);
  state.counters["cpu_ratio"] = Median(brax_cpu) / (Median(curl_cpu) + Median(base64_cpu));
  if (!peer.empty()) state.counters["peer_wall_ratio"] = Median(peer_wall) / Median(curl_wall);
  state.counters["peak_mib"] = *std::max_element(brax_peak.begin(), brax_peak.end());
}

// 1 KiB: a run that is mostly start-up, connection and dialogue; 64 and 256
// MiB: the transfer itself.
BENCHMARK(BM_DeliveryAgainstCurl)
    ->Arg(1)
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->ArgName("KiB")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
