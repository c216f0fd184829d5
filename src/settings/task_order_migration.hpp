// Brings a task order or a pinned-task list saved by an earlier version to the
// current task ids while keeping the user's arrangement. Pure functions over
// constant tables; never fail and never reject: an order they do not recognise
// comes back unchanged, for profile validation to refuse.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace zuv {

using TaskIdList = std::vector<std::string_view>;

// The historic orders, oldest first as the versions added them: name and ids.
// LEGACY_TASK_ORDER (4 ids) up to TASK_ORDER_BEFORE_ATTACK (20 ids), 18 in all.
const std::vector<std::pair<std::string_view, TaskIdList>>& HISTORIC_TASK_ORDERS();
// One historic order by its name; raises KeyError for another name.
const TaskIdList& historic_task_order(std::string_view name);

// A saved order of one of the twelve oldest shapes, brought to a permutation of
// TASK_ORDER_BEFORE_DAILY_REWARDS; any other value comes back as it is.
Json _migrate_previous_task_order(const Json& task_order);

// The one entry point: a saved order of any historic shape, brought to a
// permutation of TASK_ORDER; any other value comes back as it is.
Json _migrate_task_order(const Json& task_order);

// A saved pinned-task list (a JSON list) without "mail" and with
// "daily_activities" replaced by "daily_activities_send_flowers", in order.
Json migrate_pinned_task_ids(const Json& pinned);

}  // namespace zuv
