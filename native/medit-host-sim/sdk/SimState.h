// The SDK stand-in's process-wide state: the workstation that the SDK
// functions answer from, the call log, the receiver of showMessage and the
// calls that hang rules hold.
//
// The state lives as long as the process (it is never destroyed), so an
// add-in whose static objects are destroyed at exit may still call the SDK.
// Setup (SimControl.h) replaces parts of it before SDK calls are made; the
// SDK functions only read it.
#pragma once

#include <atomic>

#include "CallLog.h"
#include "HeldCalls.h"
#include "SimControl.h"
#include "Workstation.h"

namespace medit_sim {

struct SimState {
  std::atomic<const Workstation*> workstation{new Workstation()};
  CallLog callLog;
  MessageSink messageSink;  // empty: print the message event on standard output
  HeldCalls heldCalls;
};

SimState& simState();

}  // namespace medit_sim
