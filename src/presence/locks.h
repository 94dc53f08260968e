// The two ways of holding an item's lock of the presence model (each item
// guards its data with a boost::shared_mutex): shared to read, exclusive to
// change.
// Thread rules: see each item; a thread never takes a lock it already holds.
#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

namespace Presence {

using ReadLock = boost::shared_lock<boost::shared_mutex>;
using WriteLock = boost::unique_lock<boost::shared_mutex>;

}  // namespace Presence
