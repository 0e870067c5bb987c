#pragma once
// The window's registry of shared objects, keyed by (type, tag). One per
// window: nothing registered in one window is seen by another.
//
// `find` throws RegistryError for a key that is not registered; views and
// event handlers, which may run after a page went away, use `tryFind`.
// An object put with `putPermanent` stays until the registry goes; `remove`
// leaves it. Objects are shared: a holder of `share<T>` keeps its object
// alive after the key is removed.

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace ui {

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tag with its hash worked out once: a view that reads a state while
// painting keeps the key and looks up without hashing the text again.
class RegistryKey {
 public:
  RegistryKey(std::type_index type, QString tag)
      : type_(type), tag_(std::move(tag)), hash_(computeHash(type_, tag_)) {}

  template <class T>
  static RegistryKey of(QString tag) {
    return RegistryKey(std::type_index(typeid(T)), std::move(tag));
  }

  std::type_index type() const { return type_; }
  const QString& tag() const { return tag_; }
  std::size_t hash() const { return hash_; }

  friend bool operator==(const RegistryKey& a, const RegistryKey& b) {
    return a.hash_ == b.hash_ && a.type_ == b.type_ && a.tag_ == b.tag_;
  }

 private:
  static std::size_t computeHash(std::type_index type, const QString& tag);

  std::type_index type_;
  QString tag_;
  std::size_t hash_;
};

class Registry {
 public:
  Registry() = default;
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers `object` under (T, tag), replacing what was there unless that
  // is permanent (then the call throws RegistryError). Answers the object.
  template <class T>
  T& put(const QString& tag, std::shared_ptr<T> object) {
    return putAs<T>(RegistryKey::of<T>(tag), std::move(object), false);
  }
  template <class T>
  T& putPermanent(const QString& tag, std::shared_ptr<T> object) {
    return putAs<T>(RegistryKey::of<T>(tag), std::move(object), true);
  }

  template <class T>
  T& find(const QString& tag) const {
    return find<T>(RegistryKey::of<T>(tag));
  }
  template <class T>
  T& find(const RegistryKey& key) const {
    if (T* p = tryFind<T>(key)) return *p;
    throw RegistryError(notRegistered(key));
  }

  template <class T>
  T* tryFind(const QString& tag) const {
    return tryFind<T>(RegistryKey::of<T>(tag));
  }
  template <class T>
  T* tryFind(const RegistryKey& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.object.get());
  }

  template <class T>
  std::shared_ptr<T> share(const QString& tag) const {
    auto it = entries_.find(RegistryKey::of<T>(tag));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  template <class T>
  bool isRegistered(const QString& tag) const {
    return entries_.count(RegistryKey::of<T>(tag)) != 0;
  }

  // True when something was removed; a permanent object stays.
  template <class T>
  bool remove(const QString& tag) {
    return removeKey(RegistryKey::of<T>(tag));
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::shared_ptr<void> object;
    bool permanent = false;
  };
  struct Hash {
    std::size_t operator()(const RegistryKey& k) const { return k.hash(); }
  };

  template <class T>
  T& putAs(RegistryKey key, std::shared_ptr<T> object, bool permanent) {
    T& ref = *object;
    store(std::move(key), Entry{std::static_pointer_cast<void>(std::move(object)), permanent});
    return ref;
  }
  void store(RegistryKey key, Entry entry);
  bool removeKey(const RegistryKey& key);
  static std::string notRegistered(const RegistryKey& key);

  std::unordered_map<RegistryKey, Entry, Hash> entries_;
};

}  // namespace ui
