# Turns the measurements of bench/run into its table (Markdown).
#
# Input: lines "KEY<TAB>ROUND<TAB>VALUE", one per figure measured in a round.
# Every row is computed round by round, so each ratio compares figures taken
# side by side, and is reported as the median of the rounds with its min-max.
# A row whose figures are missing says so instead of guessing.
BEGIN { FS = "\t" }

{
  value[$1, $2] = $3
  if ($2 + 0 > rounds) rounds = $2 + 0
  # The rows of a part that was not run are left out.
  if ($1 ~ /^edge\./) ran["edge"] = 1
  if ($1 ~ /^memory\.(flood|bodies)\./) ran["bound"] = 1
  if ($1 ~ /^memory\.notoken\./) ran[substr($1, 1, index(substr($1, 16), ".") + 14)] = 1
}

function sortValues(a, n,    i, j, t) {
  for (i = 2; i <= n; i++) {
    t = a[i]
    for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
    a[j + 1] = t
  }
}

# Sets median, low and high from got[1..n]; false when n is 0.
function summarise(n) {
  if (n == 0) return 0
  sortValues(got, n)
  median = (n % 2) ? got[(n + 1) / 2] : (got[n / 2] + got[n / 2 + 1]) / 2
  low = got[1]
  high = got[n]
  return 1
}

function has(key, r) { return ((key, r) in value) }

# got[] = num / den, round by round.
function ratios(num, den,    r, n) {
  n = 0
  for (r = 1; r <= rounds; r++) {
    if (has(num, r) && has(den, r) && value[den, r] > 0) got[++n] = value[num, r] / value[den, r]
  }
  return n
}

# got[] = (a / b) / (c / d), round by round.
function ratioOfRatios(a, b, c, d,    r, n) {
  n = 0
  for (r = 1; r <= rounds; r++) {
    if (has(a, r) && has(b, r) && has(c, r) && has(d, r) && value[b, r] > 0 && value[c, r] > 0 &&
        value[d, r] > 0) {
      got[++n] = (value[a, r] / value[b, r]) / (value[c, r] / value[d, r])
    }
  }
  return n
}

# got[] = key * scale, round by round.
function scaled(key, scale,    r, n) {
  n = 0
  for (r = 1; r <= rounds; r++) if (has(key, r)) got[++n] = value[key, r] * scale
  return n
}

# got[] = a - b, round by round.
function differences(a, b,    r, n) {
  n = 0
  for (r = 1; r <= rounds; r++) if (has(a, r) && has(b, r)) got[++n] = value[a, r] - value[b, r]
  return n
}

# got[] = (a - b) in MiB from KiB, round by round.
function scaledGrowth(a, b,    n, i) {
  n = differences(a, b)
  for (i = 1; i <= n; i++) got[i] = got[i] / 1024
  return n
}

# The median of one key over the rounds, for the basis column.
function medianOf(key, scale) {
  if (!summarise(scaled(key, scale))) return "?"
  return median
}

function sumOf(key,    r, total) {
  total = 0
  for (r = 1; r <= rounds; r++) if (has(key, r)) total += value[key, r]
  return total
}

function thousands(x,    s, out) {
  if (x == "?") return x
  s = sprintf("%.0f", x)
  out = ""
  while (length(s) > 3) {
    out = "," substr(s, length(s) - 2) out
    s = substr(s, 1, length(s) - 3)
  }
  return s out
}

function meets(x, op, target) {
  if (op == ">=") return x >= target + 0
  if (op == "<=") return x <= target + 0
  if (op == "<") return x < target + 0
  return 0
}

function opText(op) {
  if (op == ">=") return "≥"
  if (op == "<=") return "≤"
  return op
}

# One row; `n` figures are in got[]. op "" means no target. The basis is
# worked out before the figures of the row, since working it out uses got[].
function row(label, n, format, op, target, basis,    verdict, figure) {
  if (!summarise(n)) {
    printf "| %s | missing | | %s | not measured | |\n", label, (op == "") ? "—" : opText(op) " " target
    return
  }
  figure = sprintf(format, median) " | " sprintf(format, low) "–" sprintf(format, high)
  if (op == "") {
    verdict = "—"
  } else {
    verdict = meets(median, op, target) ? "met" : "**missed**"
  }
  printf "| %s | %s | %s | %s | %s |\n", label, figure, (op == "") ? "—" : opText(op) " " target,
         verdict, basis
}

function rps(key) { return thousands(medianOf(key, 1)) }

# The median of a ratio of two keys, formatted, for a basis text.
function medianRatio(num, den, format) {
  return summarise(ratios(num, den)) ? sprintf(format, median) : "?"
}

# The median of num / den in per cent, for a basis text.
function medianPercent(num, den,    n, i) {
  n = ratios(num, den)
  for (i = 1; i <= n; i++) got[i] *= 100
  return summarise(n) ? sprintf("%.0f %%", median) : "?"
}

# The rows of one trickling kind at one peer count beside its small
# requests: the keep-alive client's p50 over the comparison's, round by round.
function trickleRow(label, kind, count,    key, small, basis) {
  key = "edge." kind count
  small = "edge.small" count
  basis = sprintf("p50 %.2f / %.2f ms, p99 %.2f / %.2f ms; host CPU %s / %s of a core; " \
                  "errors %d / %d; closed %d", medianOf(key ".p50_us", 0.001),
                  medianOf(small ".p50_us", 0.001), medianOf(key ".p99_us", 0.001),
                  medianOf(small ".p99_us", 0.001), medianPercent(key ".host_cpu_ms", key ".window_ms"),
                  medianPercent(small ".host_cpu_ms", small ".window_ms"), sumOf(key ".errors"),
                  sumOf(small ".errors"), sumOf(key ".closed"))
  row(label, ratios(key ".p50_us", small ".p50_us"), "%.2f", "<=", 3, basis)
}

# A row of the host's peak growth against the stated bound.
function boundRow(label, key, extra,    basis) {
  basis = sprintf("growth %.1f MiB, bound %.0f MiB; RSS before %.1f MiB", \
                  medianOf(key ".growth_kib", 1 / 1024), medianOf(key ".bound_kib", 1 / 1024),
                  medianOf(key ".before_kib", 1 / 1024)) extra
  row(label, ratios(key ".growth_kib", key ".bound_kib"), "%.3f", "<=", 1, basis)
}

END {
  print "| row | median | min–max | target | result | basis (medians) |"
  print "|---|---|---|---|---|---|"

  # Front door: GET /health through wrk.
  basis = rps("front.bridge.c1.rps") " / " rps("front.reference.c1.rps") " req/s"
  row("Front door, 1 connection: bridge / reference throughput",
      ratios("front.bridge.c1.rps", "front.reference.c1.rps"), "%.3f", ">=", 0.95, basis)
  basis = rps("front.bridge.c8.rps") " / " rps("front.reference.c8.rps") " req/s"
  row("Front door, 8 connections: bridge / reference throughput",
      ratios("front.bridge.c8.rps", "front.reference.c8.rps"), "%.3f", ">=", 1.05, basis)
  basis = sprintf("reference %.3f ms", medianOf("front.reference.c1.p50", 0.001))
  row("Front door, 1 connection: bridge p50 latency (ms)",
      scaled("front.bridge.c1.p50", 0.001), "%.3f", "<=", 0.2, basis)
  basis = rps("front.bridge.c64.rps") " / " rps("front.reference.c64.rps") " req/s"
  row("Front door, 64 connections: bridge / reference throughput (robustness)",
      ratios("front.bridge.c64.rps", "front.reference.c64.rps"), "%.3f", "", "", basis)
  errors = sumOf("front.bridge.c64.errors") + sumOf("front.bridge.c64.non2xx")
  printf "| Front door, 64 connections: bridge errors, all rounds | %d | | no errors | %s | " \
         "reference %d |\n", errors, (errors == 0) ? "met" : "**missed**",
         sumOf("front.reference.c64.errors") + sumOf("front.reference.c64.non2xx")
  split("1 8 64", connections, " ")
  for (i = 1; i <= 3; i++) {
    c = connections[i]
    basis = rps("front.nginx.c" c ".rps") " / " rps("front.solo.c" c ".rps") " req/s"
    row("Front door, " c " connection" (c == 1 ? "" : "s") ": nginx / reference (practical limit)",
        ratios("front.nginx.c" c ".rps", "front.solo.c" c ".rps"), "%.2f", "", "", basis)
  }
  for (i = 1; i <= 2; i++) {
    c = connections[i]
    basis = rps("front.defaults.c" c ".rps") " req/s, p50 " \
            sprintf("%.1f ms", medianOf("front.defaults.c" c ".p50", 0.001))
    row("Front door, " c " connection" (c == 1 ? "" : "s") \
        ": library defaults / reference (no TCP_NODELAY)",
        ratios("front.defaults.c" c ".rps", "front.solo.c" c ".rps"), "%.4f", "", "", basis)
  }

  # /health with "Accept-Encoding: gzip" beside without, the same bridge.
  for (i = 1; i <= 2; i++) {
    c = connections[i]
    key = "front.health-gzip.c" c
    plain = "front.health-plain.c" c
    basis = rps(key ".rps") " / " rps(plain ".rps") " req/s"
    row("Front door, " c " connection" (c == 1 ? "" : "s") \
        ": /health with Accept-Encoding: gzip / without, throughput",
        ratios(key ".rps", plain ".rps"), "%.3f", ">=", 0.95, basis)
    basis = sprintf("%.1f / %.1f µs of the host's CPU per answer", medianOf(key ".cpu_us", 1),
                    medianOf(plain ".cpu_us", 1))
    row("Front door, " c " connection" (c == 1 ? "" : "s") \
        ": /health with Accept-Encoding: gzip / without, CPU per answer",
        ratios(key ".cpu_us", plain ".cpu_us"), "%.3f", "<=", 1.05, basis)
  }

  # The Windows build's front door under Wine (BENCH_PHASES=wine).
  for (i = 1; i <= 2; i++) {
    c = connections[i]
    if (!has("wine.bridge.c" c ".rps", 1)) continue
    basis = rps("wine.bridge.c" c ".rps") " / " rps("wine.reference.c" c ".rps") " req/s"
    row("Windows build under Wine, " c " connection" (c == 1 ? "" : "s") \
        ": bridge / reference throughput",
        ratios("wine.bridge.c" c ".rps", "wine.reference.c" c ".rps"), "%.3f", "", "", basis)
  }

  # Idle and slow peers held open (100 send nothing, 20 a byte a second).
  basis = sprintf("p50 %.2f ms; without peers p99 %.2f ms", medianOf("peers.held.p50_us", 0.001),
                  medianOf("peers.none.p99_us", 0.001))
  row("GET /health on a fresh connection, 100 idle + 20 slow peers held: p99 (ms)",
      scaled("peers.held.p99_us", 0.001), "%.2f", "<", 50, basis)
  errors = sumOf("peers.held.errors") + sumOf("peers.none.errors")
  printf "| Same, failed requests, all rounds | %d | | no errors | %s | peers reopened %d |\n",
         errors, (errors == 0) ? "met" : "**missed**", sumOf("peers.held.reopened")
  row("Unload with 100 idle + 20 slow peers held (ms)", scaled("peers.unload_ms", 1), "%.0f", "<",
      2000, "no request in flight")
  basis = sprintf("p50 %.2f ms; errors %d; peers reopened %d",
                  medianOf("peers.trickle.p50_us", 0.001), sumOf("peers.trickle.errors"),
                  sumOf("peers.trickle.reopened"))
  row("GET /health on a fresh connection, 16 peers trickling 8,200-byte request lines: p99 (ms)",
      scaled("peers.trickle.p99_us", 0.001), "%.2f", "<", 50, basis)
  basis = sprintf("%.0f MiB sent, %d of 16 closed by the bridge; RSS before %.1f MiB",
                  medianOf("peers.flood.sent_kib", 1 / 1024), medianOf("peers.flood.closed", 1),
                  medianOf("peers.flood_rss_before_kib", 1 / 1024))
  row("Host growth after 16 connections each send 64 MiB of header lines (MiB)",
      scaledGrowth("peers.flood_rss_after_kib", "peers.flood_rss_before_kib"), "%.1f",
      "<", 16, basis)

  # Trickling peers beside small requests at the same pace, and the cap.
  split("200 1000", peerCounts, " ")
  for (i = 1; i <= 2 && ("edge" in ran); i++) {
    c = peerCounts[i]
    cText = thousands(c)
    trickleRow("GET /health on a keep-alive connection, " cText " peers trickling into 30 KiB heads " \
               "(no token): p50 / beside small requests", "head", c)
    trickleRow("GET /health on a keep-alive connection, " cText " peers trickling into 1 MiB bodies " \
               "after authorized 30 KiB heads: p50 / beside small requests", "body", c)
  }
  clients = sumOf("edge.cap.answered") + sumOf("edge.cap.unanswered")
  label = "GET /health on a fresh connection, cap filled by 2,100 peers trickling partial heads: " \
          "median time (ms)"
  basis = sprintf("answered %d of %d; peers closed %d", sumOf("edge.cap.answered"), clients,
                  sumOf("edge.cap.closed"))
  if (sumOf("edge.cap.answered") > 0) {
    basis = basis sprintf("; slowest %.1f ms", medianOf("edge.cap.max_us", 0.001))
  }
  if (!("edge" in ran)) {
    # not run
  } else if (clients > 0 && sumOf("edge.cap.answered") == 0) {
    printf "| %s | no answer | | < 1000 | **missed** | %s |\n", label, basis
  } else {
    row(label, scaled("edge.cap.p50_us", 0.001), "%.2f", "<", 1000, basis)
  }
  if (clients > 0) {
    errors = sumOf("edge.cap.unanswered")
    printf "| Same, fresh clients without an answer, all rounds | %d | | none | %s | of %d |\n",
           errors, (errors == 0) ? "met" : "**missed**", clients
  }

  # Clients that open a connection per request (hey, keep-alive off).
  split("64 512", churnClients, " ")
  for (i = 1; i <= 2 && has("churn.bridge.c64.f0.rps", 1); i++) {
    c = churnClients[i]
    for (f = 0; f <= 256; f += 256) {
      key = "churn.bridge.c" c ".f" f
      ref = "churn.reference.c" c ".f" f
      label = "GET /health, a connection per request, " c " clients" \
              (f ? " beside 256 without the token" : "") ": bridge / reference throughput"
      basis = rps(key ".rps") " / " rps(ref ".rps") " req/s"
      row(label, ratios(key ".rps", ref ".rps"), "%.3f", "", "", basis)
      lost = sumOf(key ".lost") + sumOf(key ".flood_lost")
      basis = sprintf("of %s answered%s; reference lost %d", thousands(sumOf(key ".answered")),
                      f ? sprintf(", flood lost %d of %s", sumOf(key ".flood_lost"),
                                  thousands(sumOf(key ".flood_answered"))) : "",
                      sumOf(ref ".lost") + sumOf(ref ".flood_lost"))
      printf "| Same, requests lost by the bridge, all rounds | %d | | 0 | %s | %s |\n", lost,
             (lost == 0) ? "met" : "**missed**", basis
    }
  }

  # JSON-heavy routes: handlers in-process against their floors.
  split("cases200 files1000 files10000 export10000", routes, " ")
  split("GET /cases?limit=200 (200 cases)|GET /case/N/files (1,000 files)|" \
        "GET /case/N/files (10,000 files)|POST /case/N/export-scans (selection, 10,000 files)",
        routeNames, "|")
  for (i = 1; i <= 4; i++) {
    key = "route." routes[i]
    basis = sprintf("%.2f / %.2f ms", medianOf(key ".handler", 1), medianOf(key ".floor", 1))
    row(routeNames[i] ": handler / floor", ratios(key ".handler", key ".floor"), "%.3f", "<=", 1.3,
        basis)
    if (routes[i] == "files10000") {
      basis = "handler ×" medianRatio("route.files10000.handler", "route.files1000.handler", "%.1f") \
              ", floor ×" medianRatio("route.files10000.floor", "route.files1000.floor", "%.1f")
      row("GET /case/N/files, time 10,000 / 1,000 files: handler's / floor's",
          ratioOfRatios("route.files10000.handler", "route.files1000.handler",
                        "route.files10000.floor", "route.files1000.floor"),
          "%.3f", "<=", "1.10", basis)
    }
  }

  # Concurrency: host calls of 5 ms.
  basis = sprintf("%.0f / %.0f req/s", medianOf("concurrency.c8.rps", 1),
                  medianOf("concurrency.c1.rps", 1))
  row("GET /case/N, host calls of 5 ms: 8 / 1 clients throughput",
      ratios("concurrency.c8.rps", "concurrency.c1.rps"), "%.2f", ">=", 7, basis)

  # Memory of the host process.
  if (sumOf("memory.unexpected") > 0) {
    print "| Memory: some mixed requests got no answer or an unexpected one | | | | " \
          "**invalid** | |"
  }
  basis = sprintf("RSS %.1f MiB after 1,000", medianOf("memory.rss1k", 1 / 1024))
  row("Host RSS growth, 1,000 → 100,000 mixed requests (KiB)",
      differences("memory.rss100k", "memory.rss1k"), "%.0f", "<", 1024, basis)
  if ("bound" in ran) {
    extra = sprintf("; closed by the bridge %d; flood stopped at 4 × the bound in %d rounds",
                    sumOf("memory.flood.closed"), sumOf("memory.flood.stopped_early"))
    boundRow("Host peak growth / stated bound: 1,024 held 32 KiB heads + 1,024 announced 8 MiB " \
             "bodies, no token", "memory.flood", extra)
    extra = sprintf("; answered 200: %d of %d", sumOf("memory.bodies.ok"),
                    sumOf("memory.bodies.ok") + sumOf("memory.bodies.failed"))
    boundRow("Host peak growth / stated bound: 40 authorized 4 MiB JSON bodies, 8 at once",
             "memory.bodies", extra)
    split("host|encoding|percent|empty", shapes, "|")
    split("short Host lines|short Accept-Encoding lines|kept lines of '%'|empty lines",
          shapeNames, "|")
    for (i = 1; i <= 4; i++) {
      key = "memory.notoken." shapes[i]
      if (!(key in ran)) continue
      extra = sprintf("; closed by the bridge %d", sumOf(key ".closed"))
      boundRow("Host peak growth / bound without the token: 2,040 held 28 KiB heads of " \
               shapeNames[i], key, extra)
    }
  }
}
