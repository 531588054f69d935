-- Drives Tavlo Receiver inside Ardour's headless Lua session tool. Two modes, chosen by QV_MODE:
--   create: new session, the plug-in as the instrument of a MIDI bus, check its identity and parameter,
--           set the latency, measure the output level, save;
--   reload: open the saved session, read the latency back, measure the output level, save again.
-- Each finding is printed as "QV <key> <value>"; tests/scripts/ardour-host.sh judges them.
local mode = os.getenv("QV_MODE")
local dir = os.getenv("QV_SESSION_DIR")
local name = "receiver"

local function report(key, value)
    print("QV " .. key .. " " .. tostring(value))
end

local function outputPeakDb(route)
    -- On a MIDI bus the meter's channel 0 is MIDI; the audio channels follow.
    local meter = route:peak_meter()
    local peak = -math.huge
    for c = 1, 2 do
        peak = math.max(peak, meter:meter_level(c, ARDOUR.MeterType.MeterPeak))
    end
    return peak
end

local function receiverOf(route)
    local proc = route:nth_plugin(0)
    assert(not proc:isnil(), "no plug-in on the route")
    return proc, proc:to_insert():plugin(0)
end

AudioEngine:set_backend("None (Dummy)", "", "")

if mode == "create" then
    assert(create_session(dir, name, 48000), "session not created")
    local info = nil
    for p in ARDOUR.LuaAPI.list_plugins():iter() do
        if p.type == ARDOUR.PluginType.VST3 and p.name == "Tavlo Receiver" then info = p end
    end
    assert(info, "Tavlo Receiver not among the host's plug-ins")
    report("name", info.name)
    report("vendor", info.creator)
    report("instrument", info:is_instrument())

    local routes = Session:new_midi_route(nil, 1, "Receiver", false, info, nil,
                                          ARDOUR.PresentationInfo.Flag.MidiBus, ARDOUR.PresentationInfo.max_order)
    local route = routes:front()
    local proc, plugin = receiverOf(route)
    local own = {}
    local all = {}
    for i = 0, plugin:parameter_count() - 1 do
        local label = plugin:parameter_label(i)
        all[#all + 1] = label
        if plugin:parameter_is_input(i) and label ~= "Bypass" then own[#own + 1] = label end
    end
    report("parameters", table.concat(own, ","))
    report("all_parameters", table.concat(all, ","))
    report("latency_default", ARDOUR.LuaAPI.get_processor_param(proc, 0, true))

    -- 100 ms on the parameter's 64..1000 ms range.
    ARDOUR.LuaAPI.set_processor_param(proc, 0, (100 - 64) / 936)
    ARDOUR.LuaAPI.usleep(2500000)
    report("peak_db", outputPeakDb(route))
    Session:save_state("", false, false, false, false, false)
    close_session()
elseif mode == "reload" then
    assert(load_session(dir, name), "session not loaded")
    local route = Session:route_by_name("Receiver")
    assert(not route:isnil(), "route missing after reload")
    local proc = receiverOf(route)
    report("latency_reloaded", ARDOUR.LuaAPI.get_processor_param(proc, 0, true))
    ARDOUR.LuaAPI.usleep(1000000)
    report("peak_db", outputPeakDb(route))
    Session:save_state("reloaded", false, false, false, false, false)
    close_session()
end
report("done", mode)
