// The hub process: one instance, serving until it is asked to stop, and
// always leaving the stage dark when it lets go of the widget.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/http_probe.h"
#include "core/http_server.h"
#include "core/log.h"
#include "core/platform/stop.h"
#include "dmx_hub/api.h"
#include "dmx_hub/run.h"

namespace morvane::dmx_hub {
namespace {

// The first of: the server ended (with its error, or none), or a stop
// request (with its name).
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> served;
  std::optional<std::string> stopSignal;
  bool finished = false;  // run has closed the hub
};

}  // namespace

http::ServerLimits hubServerLimits() {
  using std::chrono::seconds;
  http::ServerLimits l;
  l.readHeader = seconds(3);
  l.readRequest = seconds(5);
  l.write = seconds(10);
  l.idle = seconds(60);
  l.maxHeaderBytes = 16384;
  return l;
}

Status run() {
  platform::holdStopRequests();
  initLogging();
  logging::line(std::string(productName) + " " + std::string(productVersion) + " starting on " +
                std::string(listenAddress));

  // Another hub answering here already serves the stage.
  if (auto probe = http::probeStatus("127.0.0.1", 17803, "/status", std::chrono::milliseconds(600));
      probe && *probe == 200) {
    logging::line("Existing Quenta Hub instance detected; this launcher instance exits");
    return {};
  }

  auto h = newHub(configFilePath());
  auto outcome = std::make_shared<Outcome>();
  auto finish = [&](Status result) {
    close(*h);
    {
      std::lock_guard lock(outcome->mu);
      outcome->finished = true;
    }
    outcome->cv.notify_all();
    return result;
  };

  auto server = http::Server::listen(listenAddress, buildMux(*h), hubServerLimits());
  if (!server) return finish(std::unexpected(server.error()));
  std::thread serving([&server, outcome] {
    Status served = (*server)->serve();
    std::lock_guard lock(outcome->mu);
    outcome->served = served;
    outcome->cv.notify_all();
  });

  platform::onStopRequest([outcome](const std::string& name) {
    std::unique_lock lock(outcome->mu);
    outcome->stopSignal = name;
    outcome->cv.notify_all();
    // Windows ends the session once this returns: wait for the dark frame.
    outcome->cv.wait_for(lock, std::chrono::seconds(5), [&] { return outcome->finished; });
  });

  std::unique_lock lock(outcome->mu);
  outcome->cv.wait(lock, [&] { return outcome->served || outcome->stopSignal; });
  if (outcome->served) {
    Status served = *outcome->served;
    lock.unlock();
    serving.join();
    return finish(served);
  }
  const std::string signal = *outcome->stopSignal;
  lock.unlock();
  logging::line("Stopping after signal " + signal);
  Status shut = (*server)->shutdown(std::chrono::seconds(2));
  serving.join();
  return finish(shut);
}

}  // namespace morvane::dmx_hub
