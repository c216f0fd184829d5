// Resolving one index (reuse, re-challenge, full proof) and the validation before input.
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "targets/target_resolver.hpp"

namespace zuv {
namespace {

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

constexpr const char* kBindingChanged = "Selected LDPlayer/ADB binding changed; command blocked";

}  // namespace

// Holds the index's proof lock throughout, so two proofs of one index run one after the other. A
// failed proof also drops the binding held before it.
BindingPtr TargetResolver::resolve(std::int64_t index, bool fresh) {
  LDConsoleClient::validate_index(index);
  const std::lock_guard proof(_proof_lock(index));
  try {
    return resolve_steps(index, fresh);
  } catch (const ZuvError&) {
    drop_binding(index, nullptr);
    throw;
  }
}

// Notes the context and the generation first, runs the slow console and adb commands without the
// registry lock, then checks that neither has changed before it publishes the binding. Work done
// in between is thus discarded if the index was invalidated or the server or instance changed.
BindingPtr TargetResolver::resolve_steps(std::int64_t index, bool fresh) {
  auto start_context = _context(index);
  BindingPtr previous;
  std::pair<std::int64_t, std::int64_t> generation_pair;
  {
    const std::lock_guard lock(registry_lock_);
    // A collision block holds as long as the context equals the one recorded with it. Once the
    // context differs, the block is lifted and the index may be proven again.
    if (blocked_indices_.contains(index)) {
      const auto recorded = conflict_contexts_.find(index);
      if (recorded != conflict_contexts_.end() && recorded->second == start_context) {
        throw ZuvError(
            "Collision: this LDPlayer index remains blocked until the device list is refreshed");
      }
      blocked_indices_.erase(index);
      conflict_contexts_.erase(index);
      ++generations_[index];
    }
    const auto found = bindings_.find(index);
    if (found != bindings_.end()) {
      // A binding made under another context is void, whatever its expiry time.
      if (found->second->context != start_context) {
        bindings_.erase(found);
        ++generations_[index];
      } else {
        previous = found->second;
      }
    }
    // Read under the same lock as the removals above, so their own increments are already included
    // and only later changes count against this proof.
    generation_pair = generation_locked(index);
  }

  // Reuse without any listing needs a pinned transport id and an unexpired proof. With a reuse
  // time of 2 seconds, a proof finished at 10.0 is reusable while the clock reads below 12.0.
  if (previous && !fresh && previous->address.transport_id && clock_() < previous->expires_at) {
    return previous;
  }

  const auto instances = ld_.instances();
  const auto devices = adb_.devices();
  const auto start = snapshot_key(instances, devices);
  if (start_context.server_listener.empty()) {
    // No server listened when the proof began and the listing started one: the proof
    // rests on that server, and the check at its end holds it to it.
    start_context.server_listener = adb_.server_listener();
  }

  ADBAddress address;
  bool full_proof = !previous;
  // If the instance's or device's row has changed, repeating the challenge on the old address is
  // not enough. The binding is removed, provided it is still the registered one, and a full proof
  // follows.
  if (previous && selected_key(index, previous->address.serial, start) != previous->identity) {
    const std::lock_guard lock(registry_lock_);
    const auto found = bindings_.find(index);
    if (found != bindings_.end() && found->second == previous) {
      bindings_.erase(found);
      ++generations_[index];
    }
    // Read again, because the increment just made would otherwise fail the generation check at the
    // end.
    generation_pair = generation_locked(index);
    full_proof = true;
  }

  if (full_proof) {
    const auto rows = resolve_all(instances, devices, index).first;
    const EmulatorTarget* row = nullptr;
    for (const auto& each : rows) {
      if (each.ld_index == index) {
        row = &each;
        break;
      }
    }
    if (row == nullptr) throw ZuvError("LDPlayer index " + std::to_string(index) + " not found");
    if (row->mapping_status != "verified") {
      throw ZuvError("Target " + std::to_string(index) +
                     " unresolved: " + joined(row->evidence, "; "));
    }
    for (const auto& device : devices) {
      if (device.serial == *row->adb_serial) {
        // Built from the same listing that the proof used, so the address describes the device as
        // it was listed there.
        address = ADBAddress::from_device(device);
        break;
      }
    }
  } else {
    address = previous->address;
    // The rows are unchanged, so one marker on the known address is enough to renew the proof.
    _challenge(index, address);
    // A call with `fresh` set skips this second listing; the context check below applies to both
    // kinds.
    if (!fresh && selected_key(index, address.serial, _snapshot()) != previous->identity) {
      throw ZuvError("Selected topology changed during marker proof");
    }
  }

  // Catches a lifecycle change, a reconnection or another server during the proof, any of which
  // could make the address name a different device.
  if (_context(index) != start_context) {
    throw ZuvError("ADB/LDPlayer lifecycle changed during marker proof");
  }

  auto identity = selected_key(index, address.serial, start);
  auto binding = std::make_shared<const TargetBinding>(TargetBinding{
      index, address, std::move(identity), start_context, clock_() + read_reuse_seconds_});

  const std::lock_guard lock(registry_lock_);
  // An invalidation that arrived while the commands ran has moved the generation on. Publishing
  // now would bring back a binding that someone asked to drop.
  if (generation_locked(index) != generation_pair) {
    throw ZuvError("Target proof was invalidated while in progress; command blocked");
  }
  std::vector<std::int64_t> colliding;
  for (const auto& [other, held] : bindings_) {
    if (other == index) continue;
    const bool same_serial = held->address.serial == address.serial;
    // The id must be present, since two empty optionals compare equal and would make unrelated
    // devices collide.
    const bool same_transport =
        address.transport_id && held->address.transport_id == address.transport_id;
    if (same_serial || same_transport) colliding.push_back(other);
  }
  if (!colliding.empty()) {
    // One address cannot belong to two indices, and nothing here tells which claim is right. If
    // index 0 holds a serial and index 1 now proves the same one, both lose their bindings and
    // both are blocked.
    bindings_.erase(index);
    blocked_indices_.insert(index);
    conflict_contexts_.insert_or_assign(index, start_context);
    for (auto other : colliding) {
      // Makes a proof of the other index that is still running fail at its own generation check.
      ++generations_[other];
      bindings_.erase(other);
      blocked_indices_.insert(other);
      conflict_contexts_.insert_or_assign(other, start_context);
    }
    throw ZuvError("Collision: multiple selected LDPlayer indices share one ADB address");
  }
  // Replaces an older binding; holders of the old pointer then fail validate, which compares
  // pointers.
  bindings_.insert_or_assign(index, binding);
  return binding;
}

// Writes a nonce through the console by index and reads it back through adb by address. Equal text
// shows that both ways lead to the same device. The marker is removed whether or not the challenge
// succeeds.
void TargetResolver::_challenge(std::int64_t index, const ADBAddress& address) {
  const auto [nonce, path] = new_marker();
  bool matched = false;
  std::exception_ptr failure;
  try {
    (void)_marker(index, nonce, path, false);
    // The shell output arrives stripped, so the newline stored after the nonce does not disturb
    // the comparison.
    matched = adb_.shell(address, {"cat", path}) == nonce;
    if (!matched) {
      throw ZuvError(address.serial + " (transport_id=" + address.transport_id.value_or("None") +
                     "): selected target marker mismatch; fresh discovery required");
    }
  } catch (...) {
    // Held back so that the marker is removed first; it is rethrown at the end.
    failure = std::current_exception();
  }

  // A clean-up error replaces the error that led to it.
  const auto budget = cleanup_budget();
  // Only a match shows that the address is the right device, so only then is the file removed
  // through it. Otherwise removal goes through the index, which is where the marker was written.
  if (matched) {
    try {
      (void)adb_.shell(address, {"rm", "-f", path});
    } catch (const ZuvError&) {
      try {
        (void)ld_.indexed_adb(index, "shell rm -f " + path);
      } catch (const ZuvError&) {
      }
      // Rethrows the adb error even if the indexed removal succeeded; an error of that second try
      // is swallowed above.
      throw;
    }
  } else if (!ld_.indexed_adb(index, "shell rm -f " + path).empty()) {
    // "rm -f" prints nothing on success or for a missing file, so any output means that the
    // removal failed.
    throw ZuvError("Indexed marker cleanup returned unexpected output");
  }
  if (failure) std::rethrow_exception(failure);
}

// Confirms a binding by listing again, without writing a new marker. Any ZuvError on the way, a
// failed listing included, drops the binding before it is passed on.
void TargetResolver::validate(const BindingPtr& binding) {
  const auto index = binding->index;
  const std::lock_guard proof(_proof_lock(index));
  try {
    // Compares pointers, so a newer proof with equal fields still voids the older binding.
    if (this->binding(index) != binding) throw ZuvError(kBindingChanged);
    const auto snapshot = _snapshot();
    // Checked after the listing, so that a server or lifecycle change during the listing is
    // noticed too.
    if (binding->context != _context(index)) throw ZuvError(kBindingChanged);
    if (selected_key(index, binding->address.serial, snapshot) != binding->identity) {
      throw ZuvError(kBindingChanged);
    }
    // Asked again because the binding may have been invalidated while the commands ran.
    if (this->binding(index) != binding) throw ZuvError(kBindingChanged);
  } catch (const ZuvError&) {
    drop_binding(index, binding.get());
    throw;
  }
}

// Compares the context only: it neither lists devices nor checks that the registry still holds
// this binding. A mismatch drops the binding and throws the same message as validate.
void TargetResolver::confirm_context(const BindingPtr& binding) {
  const auto index = binding->index;
  const std::lock_guard proof(_proof_lock(index));
  if (binding->context == _context(index)) return;
  drop_binding(index, binding.get());
  throw ZuvError(kBindingChanged);
}

}  // namespace zuv
