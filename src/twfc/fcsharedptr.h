// Shared ownership for the whole program: the foundation's names for the
// standard reference-counted pointers, so that every library spells them the
// same way.
// Thread rules: those of the standard types (the count is atomic; one pointer
// object must not be written by one thread while another reads it).
#pragma once

#include <memory>

template <class T>
using FCSharedPtr = std::shared_ptr<T>;

template <class T>
using FCWeakPtr = std::weak_ptr<T>;

// Objects that hand out shared references to themselves derive from this.
template <class T>
using FCEnableSharedFromThis = std::enable_shared_from_this<T>;
