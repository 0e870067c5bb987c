// An incoming client as the core describes it to the connection manager,
// for tests, fuzz targets and benchmarks: connected, in no call, with the
// five permissions a technician is usually granted (keyboard, clipboard,
// audio, file, restart). Callers change single members of the result.
#pragma once

#include <string>

#include "ui/core/json.hpp"
#include "ui/models/server_model.hpp"

namespace ui::test {

inline Json cmClientRecord(int id, const std::string& name, const std::string& peerId, bool authorized,
                           bool fileTransfer = false) {
  Client client;
  client.id = id;
  client.authorized = authorized;
  client.isFileTransfer = fileTransfer;
  client.name = QString::fromStdString(name);
  client.peerId = QString::fromStdString(peerId);
  client.keyboard = client.clipboard = client.audio = client.file = client.restart = true;
  return client.toJson();
}

}  // namespace ui::test
