-- Prints one line that bench/run reads after a wrk run:
--   wrk-result rps=R p50_us=P p99_us=Q requests=N errors=E non2xx=S
-- errors are socket errors and time-outs; non2xx are answers of status 400
-- and above.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "wrk-result rps=%.1f p50_us=%.1f p99_us=%.1f requests=%d errors=%d non2xx=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50),
    latency:percentile(99), summary.requests, e.connect + e.read + e.write + e.timeout,
    e.status))
end
