-- Mixed requests over every route of the bridge, for the memory measurement.
--
--   wrk -t T -c T -s mixed.lua URL -- QUOTA TOKEN FIRST_CASE CASES FIRST_PATIENT EXPORT_DIR
--
-- One connection per thread, so that each answer belongs to the request sent
-- just before it. Each thread sends QUOTA requests, cycling through the routes
-- and the cases, then stops; answers whose status is not the one its request
-- expects are counted and reported as "unexpected".
-- Globals: the thread's own counters, which done() reads through thread:get.
sent, answered, unexpected = 0, 0, 0
expected = {}
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  quota = tonumber(args[1])
  token = args[2]
  firstCase = tonumber(args[3])
  cases = tonumber(args[4])
  firstPatient = tonumber(args[5])
  exportDir = args[6]
end

local function route(n)
  local index = (n + id * 7) % cases
  local case = tostring(firstCase + index)
  local patient = tostring(firstPatient + index)
  local kinds = {
    {"GET", "/health", nil, 200},
    {"GET", "/medit/info", nil, 200},
    {"GET", "/case/current", nil, 200},
    {"GET", "/cases?limit=50", nil, 200},
    {"GET", "/case/" .. case, nil, 200},
    {"GET", "/case/" .. case .. "/files", nil, 200},
    {"GET", "/case/" .. case .. "/form", nil, 200},
    {"GET", "/case/" .. case .. "/bridges", nil, 200},
    {"GET", "/patient/" .. patient, nil, 200},
    {"POST", "/case/" .. case .. "/export-scans",
     '{"dir":"' .. exportDir .. '/' .. case .. '","format":"STL",' ..
     '"selection":{"maxillaBase":true,"mandibleBase":true,"firstOcclusion":true}}', 200},
    {"POST", "/case/" .. case .. "/download", "{}", 200},
    {"GET", "/case/999999", nil, 404},
    {"GET", "/cases?limit=x", nil, 400},
  }
  return kinds[(n % #kinds) + 1]
end

function request()
  local r = route(sent)
  sent = sent + 1
  table.insert(expected, r[4])
  local headers = {["Authorization"] = "Bearer " .. token}
  if r[3] then headers["Content-Type"] = "application/json" end
  return wrk.format(r[1], r[2], headers, r[3])
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= expected[answered] then unexpected = unexpected + 1 end
  expected[answered] = nil
  if answered >= quota then wrk.thread:stop() end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("unexpected") end
  local e = summary.errors
  io.write(string.format("wrk-result requests=%d errors=%d unexpected=%d\n", summary.requests,
    e.connect + e.read + e.write + e.timeout, total))
end
