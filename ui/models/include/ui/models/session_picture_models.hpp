#pragma once
// The picture side of a session (frame image, textures, canvas, cursor) as
// the session object and its model hub call it. This header only gathers
// them; each model has its own header, constructed as FFI constructs them:
// `X(WindowContext&, std::weak_ptr<FFI>)`.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/outcome.hpp"
#include "bridge/types.hpp"
#include "ui/core/json.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/texture_model.hpp"

namespace ui {

class FFI;
class FfiModel;
class WindowContext;

// The session's virtual-mouse settings, made by the model hub.
class VirtualMouseMode {
 public:
  explicit VirtualMouseMode(FfiModel&) {}
};

}  // namespace ui
