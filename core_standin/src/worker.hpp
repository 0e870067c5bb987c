#pragma once
// The stand-in's worker thread: it posts every queued reply to the
// interface's post function, one at a time and in the order queued, as the
// core's own threads do.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "bridge/wire_api.h"

namespace standin {

// The interface's post function (store_ui_post_cobject); null refuses posts.
void set_post_function(UiPostCObjectFn post);

// Queues a reply in the value notation; throws on bad notation, queueing nothing.
void post_value(int64_t port, const nlohmann::json& reply);
// Queues [0, null], the reply of most handled operations.
void post_done(int64_t port);

// Blocks until everything queued has been posted.
void wait_idle();

}  // namespace standin
