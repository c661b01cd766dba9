/*
 * Builds each event as a JSON object and prints it as one line. The public methods only fill in
 * fields; all of them end in write(), the one place that touches the stream, under the mutex that
 * isIdle() probes.
 */
#include "EventWriter.h"

#include <cstdint>

namespace medit_host {
namespace {

using Event = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so "event" comes first in every line.
Event named(const char* name) {
  Event event;
  event["event"] = name;
  return event;
}

}  // namespace

std::string addressText(const void* address) {
  static const char kHex[] = "0123456789abcdef";
  auto value = reinterpret_cast<std::uintptr_t>(address);
  std::string digits;
  // The loop runs at least once, so a null address gives "0x0". For 0x2F it puts down "f", then
  // "2" before it.
  do {
    digits.insert(digits.begin(), kHex[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

void EventWriter::instance(const void* address) {
  Event event = named("instance");
  event["address"] = addressText(address);
  write(event);
}

void EventWriter::ready() { write(named("ready")); }

void EventWriter::message(int type, const std::string& title, const std::string& text) {
  Event event = named("message");
  event["type"] = type;
  event["title"] = title;
  event["text"] = text;
  write(event);
}

void EventWriter::command(const std::string& name, bool result) {
  Event event = named("command");
  event["name"] = name;
  event["result"] = result;
  write(event);
}

void EventWriter::hostQuery(bool result) {
  Event event = named("hostQuery");
  event["result"] = result;
  write(event);
}

void EventWriter::error(const std::string& line) {
  Event event = named("error");
  event["line"] = line;
  write(event);
}

void EventWriter::unloaded() { write(named("unloaded")); }

void EventWriter::listening(int port) {
  Event event = named("listening");
  event["port"] = port;
  write(event);
}

void EventWriter::notListening(int port, const std::string& reason) {
  Event event = named("not-listening");
  event["port"] = port;
  event["reason"] = reason;
  write(event);
}

bool EventWriter::isIdle() {
  if (!mutex_.try_lock()) return false;
  // Nothing stays locked, so the answer lasts only while the other threads are stopped.
  mutex_.unlock();
  return true;
}

void EventWriter::write(const Event& event) {
  // Indent -1 keeps the object on one line, and line breaks inside texts are escaped.
  const std::string line = event.dump(-1, ' ', false, Event::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace medit_host
