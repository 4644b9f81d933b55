#include "desktop/app/state.hpp"

namespace ashvelins::desktop {

void idle_lock_tick(Core& core, const StateNotifier& notify) {
  if (core.lock_if_idle(core.time().now_unix()) && notify) notify();
}

void idle_lock_task(std::shared_ptr<Core> core, StateNotifier notify, std::stop_token stop) {
  // The first check comes one interval after the start, not at once.
  while (!stop.stop_requested()) {
    core->time().sleep(idle_check_interval);
    if (stop.stop_requested()) break;
    idle_lock_tick(*core, notify);
  }
}

}  // namespace ashvelins::desktop
