#pragma once

#include <initializer_list>

// This process's capabilities, through the raw capget/capset calls (no libcap).

// True when `capability` (CAP_*) is in the permitted set: the process can
// raise it.
bool HoldsCapability(int capability);
// True when `capability` is in the effective set: in force now.
bool CapabilityInEffect(int capability);
// True when any capability is permitted.
bool HoldsAnyCapability();
// Makes `capabilities` the effective and permitted sets (and the
// inheritable one empty); whatever else the helper was started with is given
// up for good. False with errno set when the kernel refuses.
bool KeepOnlyCapabilities(std::initializer_list<int> capabilities);
// Gives up every capability and forbids gaining any again through exec
// (PR_SET_NO_NEW_PRIVS). False when either step fails: the caller must then
// end without touching a packet.
bool DropAllPrivileges();
