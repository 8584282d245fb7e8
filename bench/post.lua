-- A form post of the survey page, every field filled as a browser sends them.
dofile(os.getenv("BENCH_DIR") .. "/ids.lua")
dofile(os.getenv("BENCH_DIR") .. "/report.lua")

local body = "satisfaction=good&notation=8" ..
  "&conformite-echanges=Tr%C3%A8s+satisfait&delais-livraison=Plut%C3%B4t+satisfait" ..
  "&ponctualite-interlocuteur=Neutre&qualite-echanges=Tr%C3%A8s+satisfait" ..
  "&utilisation-produits=Plut%C3%B4t+satisfait" ..
  "&comment=Livraison+rapide%2C+emballage+%C3%A0+revoir.&recommand=on"
local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }

request = function()
  return wrk.format("POST", "/" .. next_id(), headers, body)
end
