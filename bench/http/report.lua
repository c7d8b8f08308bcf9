-- Prints one machine-readable line at the end of a wrk run: requests per second, latency
-- percentiles in milliseconds, and the count of failed or non-2xx/3xx requests.
local body = os.getenv("BENCH_BODY")
if body and body ~= "" then
    wrk.method = "POST"
    wrk.body = body
    wrk.headers["Content-Type"] = "application/json"
end

done = function(summary, latency, requests)
    local errors = summary.errors
    io.write(string.format("RESULT rps=%.1f p50=%.2f p99=%.2f requests=%d errors=%d\n",
        summary.requests / (summary.duration / 1e6),
        latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.requests,
        errors.connect + errors.read + errors.write + errors.timeout + errors.status))
end
