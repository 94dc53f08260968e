/*
 * Runs named start and stop steps, with one counter marking how far the starts have come.
 */
#include "application/ownedparts.h"

#include <boost/assert.hpp>

void COwnedParts::Add(std::string name, Step start, Step stop) {
  BOOST_ASSERT_MSG(!m_running, "COwnedParts::Add after StartAll");
  m_parts.push_back(Part{std::move(name), std::move(start), std::move(stop)});
}

void COwnedParts::StartAll() {
  BOOST_ASSERT_MSG(!m_running, "COwnedParts::StartAll twice");
  m_running = true;
  for (const Part& part : m_parts) {
    if (part.start) part.start();
    // Counted even when the start is empty, so that the part's stop still runs.
    ++m_started;
  }
}

void COwnedParts::StopAll() {
  while (m_started > 0) {
    // Lowered first, the count is also the index: after three starts, parts 2, 1 and 0 are
    // stopped.
    --m_started;
    const Part& part = m_parts[m_started];
    if (part.stop) part.stop();
  }
  m_running = false;
}

std::vector<std::string> COwnedParts::Names() const {
  std::vector<std::string> names;
  for (const Part& part : m_parts) names.push_back(part.name);
  return names;
}
