#include <windows.h>
// tlhelp32.h and winternl.h need the definitions of windows.h first.
#include <tlhelp32.h>
#include <winternl.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ProcessExit.h"

namespace medit_host {
namespace {

// Wine's ExitProcess can hang when other threads are busy, in two ways that
// Windows does not have. First, the server ends each thread with a signal
// wherever it runs, also inside ntdll's virtual-memory lock (which a thread
// holds across the call that fetches a socket wait's result), and that lock
// then stays held for ever; the completions of the dead threads' pending
// socket waits are handed to the one thread left, the exiting one, and their
// completion routine takes that lock. Second, Wine's C runtime frees its
// tables and flushes every stream at the process-exit detach, so a thread
// ended inside malloc or a stream call leaves a lock that the exit waits for.
// So under Wine the other threads are first stopped (suspended, and known to
// be stopped once their context is read) at a moment when none holds a lock
// that the end takes: a thread stops only outside ntdll's locked sections,
// and a stopped thread is ended in its wait, cleanly.
bool runsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The process's other threads, as the system lists them now.
std::vector<DWORD> otherThreads() {
  std::vector<DWORD> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
        entry.th32ThreadID != GetCurrentThreadId()) {
      threads.push_back(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return threads;
}

// Whether no other thread holds `lock`; it stays free while they are stopped.
bool isFree(RTL_CRITICAL_SECTION* lock) {
  if (!lock) return true;
  if (!TryEnterCriticalSection(lock)) return false;
  LeaveCriticalSection(lock);
  return true;
}

// The loader lock and the PEB lock, which ExitProcess takes before it ends
// the other threads: fields of the x64 PEB (at 0x110 and 0x38). Found before
// any thread is stopped: the lookup takes the loader lock.
struct ExitLocks {
  RTL_CRITICAL_SECTION* loader = nullptr;
  RTL_CRITICAL_SECTION* peb = nullptr;
};

ExitLocks exitLocks() {
  using QueryProcess = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (!query ||
      query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
    return {};
  }
  const auto* peb = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
  return {*reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0x110),
          *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0x38)};
}

// A thread of the program's own that takes and lets go of the locks that the
// process's end still takes after the other threads are gone: the C
// runtime's stream locks and the heaps (the C runtime's exit under Wine
// flushes every stream and frees its tables). It is started before any thread
// is stopped (starting a thread takes locks of its own), and probes whenever
// it is asked; a probe that does not finish at once found a lock held.
class LockProbe {
 public:
  LockProbe() {
    asked_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (asked_ && done_) thread_ = CreateThread(nullptr, 0, run, this, 0, &id_);
    if (thread_) WaitForSingleObject(done_, INFINITE);  // running, its start done
  }

  DWORD id() const { return id_; }

  // Whether a probe finishes within a moment; when it does not, the caller
  // lets the other threads go on and calls finish() before the next probe.
  bool probe() {
    if (!thread_) return true;
    SetEvent(asked_);
    pending_ = WaitForSingleObject(done_, 20) != WAIT_OBJECT_0;
    return !pending_;
  }

  void finish() {
    if (pending_) WaitForSingleObject(done_, 2000);
    pending_ = false;
  }

 private:
  static DWORD WINAPI run(void* self) {
    auto& probe = *static_cast<LockProbe*>(self);
    SetEvent(probe.done_);
    for (;;) {
      WaitForSingleObject(probe.asked_, INFINITE);
      std::fflush(nullptr);
      for (const HANDLE heap : {GetProcessHeap(), reinterpret_cast<HANDLE>(_get_heap_handle())}) {
        if (HeapLock(heap)) HeapUnlock(heap);
      }
      SetEvent(probe.done_);
    }
  }

  HANDLE asked_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
  bool pending_ = false;
};

// Stops every other thread where it holds none of the locks the end needs,
// one thread after the other: a thread is stopped, and the probe then shows
// whether it holds such a lock (the threads stopped before it hold none, and
// cannot take one any more); if it does, it is let go on and stopped again a
// moment later. After a second of such retries the rest are stopped as they
// are.
void stopOtherThreads(OutputIsFree outputIsFree) {
  const ExitLocks locks = exitLocks();
  LockProbe probe;
  // Listed while every thread runs: the list allocates, and a stopped thread
  // may hold the heap's lock.
  std::vector<HANDLE> threads;
  for (const DWORD id : otherThreads()) {
    if (id == probe.id()) continue;
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
    if (thread) threads.push_back(thread);
  }
  const ULONGLONG retriesEnd = GetTickCount64() + 1000;
  for (const HANDLE thread : threads) {
    for (;;) {
      if (SuspendThread(thread) == static_cast<DWORD>(-1)) break;
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      GetThreadContext(thread, &context);  // returns once the thread has stopped
      if (GetTickCount64() >= retriesEnd ||
          (isFree(locks.loader) && isFree(locks.peb) && outputIsFree() && probe.probe())) {
        break;
      }
      ResumeThread(thread);
      probe.finish();
      SwitchToThread();
    }
  }
}

}  // namespace

void endProcessNow(int status, OutputIsFree outputIsFree) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (runsUnderWine()) stopOtherThreads(outputIsFree);
  ExitProcess(static_cast<UINT>(status));
}

int endAfterUnload(int status, OutputIsFree outputIsFree) { endProcessNow(status, outputIsFree); }

}  // namespace medit_host
