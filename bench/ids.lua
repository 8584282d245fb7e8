-- The generated surveys of the sandbox (--generate N): a0X000000000001 ... ; each wrk thread
-- starts at its own place in the cycle, so that concurrent requests touch different records.
local count = tonumber(os.getenv("BENCH_IDS") or "1000")
local threads = 0

function setup(thread)
  thread:set("first", threads * 7919)
  threads = threads + 1
end

next_id = function()
  first = (first or 0) + 1
  return string.format("a0X%012d", first % count + 1)
end
