// The service starter: starts the DMX hub and leaves it running, then runs
// the background update service with this program's own arguments and waits
// for it. It reports nothing; a missing program is passed over.
#include <chrono>
#include <thread>

#include "core/paths.h"
#include "core/platform/process.h"

int main() {
  using namespace morvane;
  const std::string folder = paths::programFolder().value_or(".");

  platform::ProcessSpec hub{.program = paths::join(folder, platform::programFileName("Lumaro")),
                            .workDir = folder,
                            .hideWindow = true,
                            .creationFlags = platform::createNoWindow,
                            .in = platform::Stream::Null,
                            .out = platform::Stream::Null,
                            .err = platform::Stream::Null};
  if (auto started = platform::start(hub)) started->release();

  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  platform::ProcessSpec service{.program = paths::join(folder, platform::programFileName("Morvane_Background_Core")),
                                .args = platform::ownArguments(),
                                .workDir = folder,
                                .in = platform::Stream::Inherit,
                                .out = platform::Stream::Inherit,
                                .err = platform::Stream::Inherit};
  if (auto started = platform::start(service)) (void)started->wait();
  return 0;
}
