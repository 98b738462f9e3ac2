/*
 * Copies out what a reader has not seen yet, taken under the engine lock so that the event flags
 * and both logs belong to the same moment.
 */
#include "engine/tick_engine.h"

namespace tarnwell {

RunNews TickEngine::news_since(size_t crew_seen, size_t proctor_seen) {
  MutexLock hold(_lock);
  RunNews news;
  news.events_arrived.reserve(scenario.events.size());
  for (const ScenarioEvent& e : scenario.events) news.events_arrived.push_back(e.triggered);
  // Entry and text are paired by index; a count at or past the end adds nothing.
  for (size_t i = crew_seen; i < clock.event_entries.size(); ++i)
    news.crew.push_back({clock.event_entries[i].code, clock.event_entries[i].params, clock.event_log[i],
                         clock.event_entries[i].minute, clock.event_entries[i].seq});
  for (size_t i = proctor_seen; i < clock.instructor_entries.size(); ++i)
    news.proctor.push_back({clock.instructor_entries[i].code, clock.instructor_entries[i].params, clock.instructor_log[i],
                            clock.instructor_entries[i].minute, clock.instructor_entries[i].seq});
  return news;
}

}  // namespace tarnwell
