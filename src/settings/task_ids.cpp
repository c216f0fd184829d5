/*
 * Finds an id in TASK_ORDER by exact text; retired ids fail.
 */
#include "settings/task_ids.hpp"

#include <algorithm>

namespace zuv {

bool is_task_id(std::string_view id) {
  return std::find(TASK_ORDER.begin(), TASK_ORDER.end(), id) != TASK_ORDER.end();
}

}  // namespace zuv
