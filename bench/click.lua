-- A link click on an open survey: GET /{id}/good.
dofile(os.getenv("BENCH_DIR") .. "/ids.lua")
dofile(os.getenv("BENCH_DIR") .. "/report.lua")

request = function()
  return wrk.format("GET", "/" .. next_id() .. "/good")
end
