-- bench/real/bench.lua: the Lua row's workload, classic interpreter benchmarks
-- run one after the other: binary trees (allocation and the collector), fannkuch
-- (array shuffling), n-body and spectral norm (floating point, calls), and
-- string work (formatting, concatenation, patterns, sorting). Returns a text of
-- every kernel's result, which the host compares between its two builds.

local function bottom_up_tree(depth)
  if depth > 0 then
    depth = depth - 1
    return { bottom_up_tree(depth), bottom_up_tree(depth) }
  end
  return {}
end

local function item_check(tree)
  if tree[1] then return 1 + item_check(tree[1]) + item_check(tree[2]) end
  return 1
end

local function binary_trees(n)
  local out = {}
  local long_lived = bottom_up_tree(n)
  for depth = 4, n, 2 do
    local iterations, check = 1 << (n - depth + 4), 0
    for _ = 1, iterations do check = check + item_check(bottom_up_tree(depth)) end
    out[#out + 1] = iterations .. ":" .. check
  end
  out[#out + 1] = item_check(long_lived)
  return table.concat(out, " ")
end

local function fannkuch(n)
  local perm, perm1, count = {}, {}, {}
  local max_flips, checksum, r, sign = 0, 0, n, 1
  for i = 0, n - 1 do perm1[i] = i end
  while true do
    while r ~= 1 do count[r - 1] = r; r = r - 1 end
    for i = 0, n - 1 do perm[i] = perm1[i] end
    local flips, k = 0, perm[0]
    while k ~= 0 do
      local i, j = 0, k
      while i < j do perm[i], perm[j] = perm[j], perm[i]; i = i + 1; j = j - 1 end
      flips = flips + 1
      k = perm[0]
    end
    if flips > max_flips then max_flips = flips end
    checksum = checksum + sign * flips
    sign = -sign
    while true do
      if r == n then return checksum .. ":" .. max_flips end
      local first = perm1[0]
      for i = 0, r - 1 do perm1[i] = perm1[i + 1] end
      perm1[r] = first
      count[r] = count[r] - 1
      if count[r] > 0 then break end
      r = r + 1
    end
  end
end

local function nbody(steps)
  local pi, days = math.pi, 365.24
  local solar = 4 * pi * pi
  local bodies = {
    {0, 0, 0, 0, 0, 0, solar},
    {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
     1.66007664274403694e-03 * days, 7.69901118419740425e-03 * days, -6.90460016972063023e-05 * days,
     9.54791938424326609e-04 * solar},
    {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
     -2.76742510726862411e-03 * days, 4.99852801234917238e-03 * days, 2.30417297573763929e-05 * days,
     2.85885980666130812e-04 * solar},
    {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
     2.96460137564761618e-03 * days, 2.37847173959480950e-03 * days, -2.96589568540237556e-05 * days,
     4.36624404335156298e-05 * solar},
    {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
     2.68067772490389322e-03 * days, 1.62824170038242295e-03 * days, -9.51592254519715870e-05 * days,
     5.15138902046611451e-05 * solar},
  }
  local function energy()
    local e = 0
    for i = 1, #bodies do
      local b = bodies[i]
      e = e + 0.5 * b[7] * (b[4] * b[4] + b[5] * b[5] + b[6] * b[6])
      for j = i + 1, #bodies do
        local c = bodies[j]
        local dx, dy, dz = b[1] - c[1], b[2] - c[2], b[3] - c[3]
        e = e - b[7] * c[7] / math.sqrt(dx * dx + dy * dy + dz * dz)
      end
    end
    return e
  end
  local px, py, pz = 0, 0, 0
  for _, b in ipairs(bodies) do px, py, pz = px + b[4] * b[7], py + b[5] * b[7], pz + b[6] * b[7] end
  bodies[1][4], bodies[1][5], bodies[1][6] = -px / solar, -py / solar, -pz / solar
  local before = energy()
  local n = #bodies
  for _ = 1, steps do
    for i = 1, n do
      local b = bodies[i]
      for j = i + 1, n do
        local c = bodies[j]
        local dx, dy, dz = b[1] - c[1], b[2] - c[2], b[3] - c[3]
        local d2 = dx * dx + dy * dy + dz * dz
        local mag = 0.01 / (d2 * math.sqrt(d2))
        local bm, cm = b[7] * mag, c[7] * mag
        b[4], b[5], b[6] = b[4] - dx * cm, b[5] - dy * cm, b[6] - dz * cm
        c[4], c[5], c[6] = c[4] + dx * bm, c[5] + dy * bm, c[6] + dz * bm
      end
    end
    for i = 1, n do
      local b = bodies[i]
      b[1], b[2], b[3] = b[1] + 0.01 * b[4], b[2] + 0.01 * b[5], b[3] + 0.01 * b[6]
    end
  end
  return string.format("%.9f:%.9f", before, energy())
end

local function spectral_norm(n)
  local function a(i, j)
    local ij = i + j - 1
    return 1.0 / (ij * (ij - 1) * 0.5 + i)
  end
  local function times(out, v, transposed)
    for i = 1, n do
      local sum = 0
      for j = 1, n do
        if transposed then sum = sum + a(j, i) * v[j] else sum = sum + a(i, j) * v[j] end
      end
      out[i] = sum
    end
  end
  local function times_at_a(out, v, t)
    times(t, v, false)
    times(out, t, true)
  end
  local u, v, t = {}, {}, {}
  for i = 1, n do u[i] = 1 end
  for _ = 1, 10 do
    times_at_a(v, u, t)
    times_at_a(u, v, t)
  end
  local vbv, vv = 0, 0
  for i = 1, n do
    vbv = vbv + u[i] * v[i]
    vv = vv + v[i] * v[i]
  end
  return string.format("%.9f", math.sqrt(vbv / vv))
end

local function strings(n)
  local words, seed = {}, 42
  for i = 1, n do
    seed = (seed * 1103515245 + 12345) % 2147483648
    words[i] = string.format("w%05d-%x", seed % 100000, i)
  end
  table.sort(words)
  local text = table.concat(words, " ")
  local vowels = select(2, text:gsub("[0-9a-f]", ""))
  local counts = {}
  for w in text:gmatch("w(%d%d)") do counts[w] = (counts[w] or 0) + 1 end
  local distinct = 0
  for _ in pairs(counts) do distinct = distinct + 1 end
  return #text .. ":" .. vowels .. ":" .. distinct .. ":" .. words[1] .. ":" .. words[n]
end

return table.concat({binary_trees(12), fannkuch(8), nbody(50000), spectral_norm(150), strings(40000)}, "\n")
