#pragma once

// The record and value types of a pointer to data member, for the codecs
// whose tables name record fields by member pointer (the protobuf schemas,
// the IPC JSON records, the configuration records' field tables).

namespace zyk_common {

template <typename M>
struct MemberPointer;

template <typename R, typename T>
struct MemberPointer<T R::*> {
  using record = R;
  using type = T;
};

// For a member pointer given as a template argument: `&Config::salt`.
template <auto Member>
using member_record_t = typename MemberPointer<decltype(Member)>::record;
template <auto Member>
using member_type_t = typename MemberPointer<decltype(Member)>::type;

}  // namespace zyk_common
