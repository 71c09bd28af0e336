// Measures the staged Linux DMX hub against a fake widget on a
// pseudo-terminal: how fast a change reaches the wire, how steady the
// output is, whether the last of a burst of changes always arrives, and
// what the idle hub costs.
//
//   build/linux/bench/hub_bench [requests]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "core/platform/process.h"
#include "tests/support/fake_widget.h"
#include "tests/support/support.h"

using namespace morvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Nearest rank on a sorted copy: index p percent of the size, capped at the last element. With
// 1000 samples p99 reads index 990 and p100 is the maximum; no samples gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One hub process with its own folder, COM1 linked to the widget.
class Hub {
 public:
  // Builds a private LOCALAPPDATA under /tmp, holding the output rate in config.json and a
  // ports/com1 link to the widget's device. Starts the program with it, then polls /health every
  // 20 ms for at most 200 tries, about 4 s, and returns whether or not the hub answered.
  Hub(const std::string& program, const test::FakeWidget& widget, int fps) {
    char tmpl[] = "/tmp/morvane-bench-XXXXXX";
    folder_ = ::mkdtemp(tmpl);
    const std::string hubDir = paths::join({folder_, "Morvane", "Quenta Hub"});
    (void)files::makeDirs(paths::join(hubDir, "ports"));
    (void)files::replace(paths::join(hubDir, "config.json"), "{\"outputFps\": " + std::to_string(fps) + "}");
    (void)::symlink(widget.device().c_str(), paths::join({hubDir, "ports", "com1"}).c_str());
    auto env = platform::mergeEnvironment(platform::environment(), {"LOCALAPPDATA=" + folder_});
    auto c = platform::start(platform::ProcessSpec{.program = program, .env = env});
    if (!c) throw std::runtime_error(c.error().message);
    child_ = std::move(*c);
    for (int i = 0; i < 200 && !alive(); ++i) std::this_thread::sleep_for(20ms);
  }
  // SIGTERM, a wait of up to 5 s and removal of the folder, so that each measurement starts with a
  // fresh hub.
  ~Hub() {
    ::kill(static_cast<pid_t>(child_.pid()), SIGTERM);
    (void)child_.waitFor(5s);
    (void)files::removeAll(folder_);
  }
  long pid() const { return child_.pid(); }
  // Static because it asks the fixed port 17803, not the child: any process serving /health there
  // counts, and any exception from the request counts as not alive.
  static bool alive() {
    try {
      return test::httpRequest(17803, "GET", "/health").status == 200;
    } catch (...) {
      return false;
    }
  }

 private:
  std::string folder_;
  platform::Child child_;
};

// Sends a change of channel 1 and returns when the reply came.
void change(test::HttpClient& client, int level) {
  // Any status other than 200 throws, which ends the whole run through the catch in main.
  auto r = client.request("POST", "/api/v1/channels", {}, "{\"changes\": {\"1\": " + std::to_string(level) + "}}");
  if (r.status != 200) throw std::runtime_error("channels: " + r.body);
}

// Polls the widget's recorded frames every 50 µs for the first frame at or after `after` whose
// element 1 equals level, and gives its time; the do loop checks at least once even with a zero
// limit.
std::optional<Clock::time_point> firstFrameWith(const test::FakeWidget& w, int level, Clock::time_point after,
                                                std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  do {
    for (const auto& f : w.frames())
      if (f.at >= after && f.frame[1] == level) return f.at;
    std::this_thread::sleep_for(50us);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

void latency(const std::string& program, int requests) {
  test::FakeWidget widget;
  Hub hub(program, widget, 30);
  test::HttpClient client(17803);
  // The connecting change is kept out of the samples, so the first measurement does not include
  // opening the widget.
  change(client, 1);  // connects
  std::vector<double> samples;
  for (int i = 0; i < requests; ++i) {
    // Levels cycle through 2..251, so each differs from the previous one and from the connecting
    // level 1.
    const int level = 2 + i % 250;
    const auto sent = Clock::now();
    change(client, level);
    auto arrived = firstFrameWith(widget, level, sent, 1s);
    // A change whose frame takes longer than 1 s counts only in the "of N" total.
    if (arrived) samples.push_back(ms(*arrived - sent));
    std::this_thread::sleep_for(2ms);
  }
  std::printf("latency, POST /api/v1/channels to the frame on the wire: %zu of %d, median %.3f ms, p99 %.3f ms, "
              "max %.3f ms\n",
              samples.size(), requests, percentile(samples, 50), percentile(samples, 99),
              percentile(samples, 100));
}

void jitter(const std::string& program, int fps) {
  test::FakeWidget widget;
  Hub hub(program, widget, fps);
  test::HttpClient client(17803);
  change(client, 7);
  // The first 500 ms are skipped, and intervals are measured over the next 5 s starting at the
  // frame count reached by then.
  std::this_thread::sleep_for(500ms);
  const auto from = widget.frames().size();
  std::this_thread::sleep_for(5s);
  auto frames = widget.frames();
  std::vector<double> intervals, deviation;
  // Example at 44 fps: the nominal period is 1000/44 ≈ 22.727 ms, so a 23.5 ms interval deviates
  // by about 0.773 ms.
  const double period = 1000.0 / fps;
  for (std::size_t i = from + 1; i < frames.size(); ++i) {
    intervals.push_back(ms(frames[i].at - frames[i - 1].at));
    deviation.push_back(std::abs(intervals.back() - period));
  }
  double mean = 0;
  for (double v : intervals) mean += v;
  // max with 1 keeps the division off zero when no intervals were seen.
  mean /= static_cast<double>(std::max<std::size_t>(1, intervals.size()));
  std::printf("output at %d fps: %zu frames, mean period %.3f ms (nominal %.3f), jitter median %.3f ms, p99 %.3f "
              "ms, max %.3f ms\n",
              fps, intervals.size(), mean, period, percentile(deviation, 50), percentile(deviation, 99),
              percentile(deviation, 100));
}

void burst(const std::string& program) {
  test::FakeWidget widget;
  Hub hub(program, widget, 30);
  test::HttpClient client(17803);
  change(client, 1);
  // Integer division of durations: 1000 ms / 30 is 33 ms.
  const auto period = 1000ms / 30;
  int lost = 0, late = 0;
  std::vector<double> after;
  constexpr int rounds = 50;
  for (int round = 0; round < rounds; ++round) {
    int last = 0;
    // Each round sends twenty changes, and last holds the final level; example: round 3, i 19
    // gives 10 + 79 % 240 = 89.
    for (int i = 0; i < 20; ++i) change(client, last = 10 + (round * 20 + i) % 240);
    const auto replied = Clock::now();
    // The final state must be on the wire within one period of the reply.
    auto arrived = firstFrameWith(widget, last, replied - period, period);
    if (!arrived) {
      // A missed final state is looked for again for up to 1 s: found then counts as late, never
      // found counts as lost.
      if (firstFrameWith(widget, last, replied - period, 1s)) ++late; else ++lost;
      continue;
    }
    // A frame that arrived before the reply counts as 0 ms.
    after.push_back(std::max(0.0, ms(*arrived - replied)));
  }
  std::printf("bursts of 20 changes: %d rounds, final state lost %d, later than one period %d, "
              "arrival after the last reply median %.3f ms, max %.3f ms\n",
              rounds, lost, late, percentile(after, 50), percentile(after, 100));
}

// Fields 14 and 15 of /proc/pid/stat are user and system time in clock ticks. Parsing starts two
// bytes after the last ')', so a command name with spaces or parentheses cannot shift the fields,
// and the first token read is field 3.
long ticks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(s.substr(s.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// The VmRSS value is in kB, and stol skips the spaces before the number; without that line the
// result is 0.
long rssKiB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void idle(const std::string& program) {
  test::FakeWidget widget;
  {
    // Idle, not connected: nothing but the server and the output loop.
    Hub hub(program, widget, 30);
    std::this_thread::sleep_for(1s);
    const long t0 = ticks(hub.pid());
    std::this_thread::sleep_for(10s);
    // Ticks divided by ticks per second give CPU seconds over 10 s; dividing by 10 and multiplying
    // by 100 gives percent of one core. Example: 5 ticks at 100 per second is 0.05 s, or 0.5 %.
    const double cpu = 100.0 * static_cast<double>(ticks(hub.pid()) - t0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 10.0;
    std::printf("idle hub, no interface: CPU %.2f %% of a core, resident memory %.2f MiB\n", cpu,
                static_cast<double>(rssKiB(hub.pid())) / 1024.0);
  }
  // A second hub, connected to the widget by one change; the client is destroyed before measuring,
  // so it sends no more requests.
  Hub hub(program, widget, 30);
  {
    test::HttpClient client(17803);
    change(client, 3);
  }
  std::this_thread::sleep_for(1s);
  const long t0 = ticks(hub.pid());
  std::this_thread::sleep_for(10s);
  const double cpu = 100.0 * static_cast<double>(ticks(hub.pid()) - t0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 10.0;
  std::printf("idle hub, widget open (30 frames a second): CPU %.2f %% of a core, resident memory %.2f MiB\n", cpu,
              static_cast<double>(rssKiB(hub.pid())) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-number, and the latency run then sends no requests.
  const int requests = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string program = paths::join({MORVANE_BENCH_VERSION_DIR, "Lumaro"});
  // Every Hub uses port 17803, so an already running hub would answer the benchmark's requests in
  // place of the child.
  if (Hub::alive()) {
    std::fprintf(stderr, "another hub already serves 127.0.0.1:17803\n");
    return 1;
  }
  try {
    latency(program, requests);
    jitter(program, 30);
    jitter(program, 44);
    burst(program);
    idle(program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hub_bench: %s\n", e.what());
    return 1;
  }
}
