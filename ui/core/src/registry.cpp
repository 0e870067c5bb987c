#include "ui/core/registry.hpp"

#include <QHash>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace ui {
namespace {

std::string readableTypeName(std::type_index type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::size_t RegistryKey::computeHash(std::type_index type, const QString& tag) {
  return type.hash_code() ^ (static_cast<std::size_t>(qHash(tag)) * 0x9E3779B97F4A7C15ull);
}

Registry::~Registry() {
  // Objects may look each other up while going; they go one at a time, in no
  // particular order, with the registry still usable.
  while (!entries_.empty()) {
    auto node = entries_.extract(entries_.begin());
    node.mapped().object.reset();
  }
}

void Registry::store(RegistryKey key, Entry entry) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (it->second.permanent) {
      throw RegistryError(readableTypeName(key.type()) + " with tag \"" + key.tag().toStdString() +
                          "\" is registered for good and cannot be replaced");
    }
    // The replaced object goes after the new one is in place.
    std::shared_ptr<void> old = std::move(it->second.object);
    it->second = std::move(entry);
    return;
  }
  entries_.emplace(std::move(key), std::move(entry));
}

bool Registry::removeKey(const RegistryKey& key) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.permanent) return false;
  auto node = entries_.extract(it);  // the object goes after the map is consistent
  return true;
}

std::string Registry::notRegistered(const RegistryKey& key) {
  return readableTypeName(key.type()) + " with tag \"" + key.tag().toStdString() + "\" is not registered";
}

}  // namespace ui
