-- GET /status with API keys taken in turn from the file named by BENCH_KEYS (one key a line), so
-- that the requests in flight carry different keys.
local keys = {}
for line in io.lines(os.getenv("BENCH_KEYS")) do
    if line ~= "" then
        keys[#keys + 1] = line
    end
end
local threads = 0
local count = tonumber(os.getenv("BENCH_THREADS") or "1")
local next_key = 0

-- Thread t of BENCH_THREADS (wrk's -t) takes the keys t+1, t+1+n, ...: with as many keys as
-- connections, the requests in flight carry keys of their own.
setup = function(thread)
    thread:set("index", threads)
    threads = threads + 1
end

request = function()
    local key = keys[(index + next_key * count) % #keys + 1]
    next_key = next_key + 1
    return wrk.format("GET", "/status", { ["x-api-key"] = key })
end

-- The RESULT line at the end, as for the other scenarios.
dofile(os.getenv("BENCH_DIR") .. "/report.lua")
