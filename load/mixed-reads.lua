-- wrk script: a mixed load over the bridge's read routes, on cases and
-- patients the generated workstation holds, and a count of the answers'
-- statuses that load/run checks.
--
-- Environment: LOAD_TOKEN (the access token), LOAD_CASES (the number of cases
-- of the generated workstation; case IDs start at 100001, patients at 500001).

local token = os.getenv("LOAD_TOKEN")
local cases = tonumber(os.getenv("LOAD_CASES"))
local patients = math.floor((cases + 1) / 2)
local threads = {}

function setup(thread)
  thread:set("index", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(20240611 + index)
  counts = {}
end

local function any_case() return 100000 + math.random(cases) end

-- Weighted like a desktop application's traffic: listings and file lists
-- most, the host information least.
local routes = {
  function() return "/health" end,
  function() return "/medit/info" end,
  function() return "/case/current" end,
  function() return "/cases?limit=" .. math.random(1, 200) end,
  function() return "/cases" end,
  function() return "/case/" .. any_case() end,
  function() return "/case/" .. any_case() end,
  function() return "/case/" .. any_case() .. "/files" end,
  function() return "/case/" .. any_case() .. "/files" end,
  function() return "/case/" .. any_case() .. "/files" end,
  function() return "/case/" .. any_case() .. "/form" end,
  function() return "/case/" .. any_case() .. "/bridges" end,
  function() return "/patient/" .. (500000 + math.random(patients)) end,
}

function request()
  local path = routes[math.random(#routes)]()
  return wrk.format("GET", path, { ["Authorization"] = "Bearer " .. token })
end

function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("counts")) do
      total[status] = (total[status] or 0) + n
    end
  end
  for status, n in pairs(total) do
    io.write(string.format("status %d %d\n", status, n))
  end
  local e = summary.errors
  io.write(string.format("errors connect %d read %d write %d timeout %d\n",
    e.connect, e.read, e.write, e.timeout))
  io.write(string.format("requests %d seconds %.1f\n", summary.requests, summary.duration / 1e6))
  io.write(string.format("latency p50 %.1f p99 %.1f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
