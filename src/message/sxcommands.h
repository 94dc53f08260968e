// The session commands as the message library sees them: the command table
// (base/sxcommandtable.h) names the class of each command by an enumerator,
// and this binds every enumerator to its class, so that code which knows a
// command at compile time also knows the type of its message.
#pragma once

#include "base/sxcommandtable.h"

#define SX_DECLARE_CLASS(cls) class cls;
SX_MESSAGE_CLASSES(SX_DECLARE_CLASS)
#undef SX_DECLARE_CLASS

template <SxClass C>
struct SxClassType;

#define SX_CLASS_TYPE(cls)           \
  template <>                        \
  struct SxClassType<SxClass::cls> { \
    using type = ::cls;              \
  };
SX_MESSAGE_CLASSES(SX_CLASS_TYPE)
#undef SX_CLASS_TYPE

// The class of the message of a command, received (or expected by its
// handler where this version refuses it). A command whose row names no
// class does not compile here.
template <SxCommand C>
using SxMessageOf = typename SxClassType<SxCommandInfoOf(C)->cls>::type;
