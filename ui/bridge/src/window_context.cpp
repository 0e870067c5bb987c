#include "bridge/window_context.hpp"

#include <QLocale>

#include "bridge/platform_ffi.hpp"

namespace bridge {

WindowContext::WindowContext(Options options) : options_(std::move(options)) {
  if (!options_.lookup) options_.lookup = processSymbolLookup();
  runtime_ = std::make_unique<WindowRuntime>();
  platformFFI_ = std::make_unique<PlatformFFI>(*this);
}

// The access object goes first (its streams close their ports), then the
// runtime (remaining ports refuse posts, queued values are released, pending
// calls are abandoned).
WindowContext::~WindowContext() {
  paChannel_.reset();
  platformFFI_.reset();
  runtime_.reset();
}

PaPlatformChannel* WindowContext::paPlatformChannel() {
  if (!paChannel_ && options_.hostChannel) {
    paChannel_ = std::make_unique<PaPlatformChannel>(*options_.hostChannel);
  }
  return paChannel_.get();
}

QString localeName() { return QLocale::system().name(); }

}  // namespace bridge
