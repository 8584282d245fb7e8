-- Four record calls straight at the sandbox, the reference of the link click at 0 ms (the
-- sandbox's rate over four): the survey, its account, its contact, then the update of the first
-- answer, as a click made them before its survey read became one query. BENCH_TOKEN is a session
-- id from a login.
dofile(os.getenv("BENCH_DIR") .. "/ids.lua")
dofile(os.getenv("BENCH_DIR") .. "/report.lua")

local base = "/services/data/v51.0/sobjects/"
local headers = {
  ["Authorization"] = "Bearer " .. (os.getenv("BENCH_TOKEN") or ""),
  ["Accept"] = "application/json",
}
local patchHeaders = {
  ["Authorization"] = headers["Authorization"],
  ["Accept"] = "application/json",
  ["Content-Type"] = "application/json",
}
local patch = '{"Satisfaction__c":"Bonne je suis satisfait","Survey_repondu__c":true}'
local step = 0
local id = nil

request = function()
  step = step % 4 + 1
  if step == 1 then
    id = next_id()
    return wrk.format("GET", base .. "Survey__c/" .. id, headers)
  elseif step == 2 then
    return wrk.format("GET", base .. "Account/001X00000000001", headers)
  elseif step == 3 then
    return wrk.format("GET", base .. "Contact/003X00000000001", headers)
  end
  return wrk.format("PATCH", base .. "Survey__c/" .. id, patchHeaders, patch)
end
