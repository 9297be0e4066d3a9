-- Wireshark dissector for the tavrix messages: one message per UDP datagram,
-- byte 0 the type, every integer little-endian.
--
--   1 Read            8 bytes           type, area, address, length
--   2 Read reply      8 + length        type, area, address, length, data
--   3 Write           8 + length        type, area, address, length, data (both ways)
--   4 Write reply     9 bytes           type, area, address, length, status
--   5 Data            3 + length        type, length, data (both ways)
--   6 Register        2 bytes           type, registration
--   7 Register reply  2 bytes           type, result
--
-- Use: wireshark -X lua_script:tavrix.lua, or copy the file into the personal
-- Lua plugins folder (Help > About > Folders). The messages carry no marker,
-- so the dissector runs only on the UDP port of the preference
-- "tavrix.port" (0, the default, names none), on ports chosen with
-- "Decode As..." (tshark: -d udp.port==N,tavrix), and, when the preference
-- "tavrix.heuristic" is on, on any UDP datagram whose type is known and whose
-- size is exactly the one its type implies.

local tavrix = Proto("tavrix", "tavrix in-memory database messages")

local TYPE_NAMES = {
    [1] = "Read",
    [2] = "Read reply",
    [3] = "Write",
    [4] = "Write reply",
    [5] = "Data",
    [6] = "Register",
    [7] = "Register reply",
}

local MSG_READ, MSG_READ_REPLY, MSG_WRITE, MSG_WRITE_REPLY = 1, 2, 3, 4
local MSG_DATA, MSG_REGISTER, MSG_REGISTER_REPLY = 5, 6, 7
local BLOCK_HEAD = 8 -- type and block header: area, address, length
local DATA_HEAD = 3  -- type and length

local fields = {
    type = ProtoField.uint8("tavrix.type", "Type", base.DEC, TYPE_NAMES),
    area = ProtoField.uint8("tavrix.area", "Area", base.DEC),
    address = ProtoField.uint32("tavrix.address", "Address", base.DEC_HEX),
    length = ProtoField.uint16("tavrix.length", "Length", base.DEC),
    data = ProtoField.bytes("tavrix.data", "Data"),
    status = ProtoField.uint8("tavrix.status", "Status", base.DEC),
    registration = ProtoField.uint8("tavrix.registration", "Registration", base.DEC),
    result = ProtoField.uint8("tavrix.result", "Result", base.DEC),
}
tavrix.fields = {
    fields.type, fields.area, fields.address, fields.length, fields.data,
    fields.status, fields.registration, fields.result,
}

local expert_size = ProtoExpert.new("tavrix.bad_size", "Datagram size does not match the message type",
    expert.group.MALFORMED, expert.severity.ERROR)
local expert_type = ProtoExpert.new("tavrix.unknown_type", "Unknown message type",
    expert.group.MALFORMED, expert.severity.ERROR)
tavrix.experts = { expert_size, expert_type }

tavrix.prefs.port = Pref.uint("UDP port", 0, "The server's UDP port (0: none; use Decode As)")
tavrix.prefs.heuristic = Pref.bool("Try heuristic", false,
    "Take any UDP datagram of a known type and the exact size that type implies")

-- The size a message of this type must have, judged by the bytes present;
-- nil when the type is unknown or the datagram is too short to say.
local function expected_size(tvb)
    local size = tvb:len()
    if size < 1 then return nil end
    local t = tvb(0, 1):uint()
    if t == MSG_READ then return BLOCK_HEAD end
    if t == MSG_WRITE_REPLY then return BLOCK_HEAD + 1 end
    if t == MSG_REGISTER or t == MSG_REGISTER_REPLY then return 2 end
    if t == MSG_READ_REPLY or t == MSG_WRITE then
        if size < BLOCK_HEAD then return nil end
        return BLOCK_HEAD + tvb(6, 2):le_uint()
    end
    if t == MSG_DATA then
        if size < DATA_HEAD then return nil end
        return DATA_HEAD + tvb(1, 2):le_uint()
    end
    return nil
end

-- Adds the field of `width` bytes at `offset` when the datagram holds it.
local function add_le(tree, field, tvb, offset, width)
    if tvb:len() < offset + width then return nil end
    return tree:add_le(field, tvb(offset, width))
end

local function add_data(tree, tvb, offset, stated)
    local present = tvb:len() - offset
    if present <= 0 or stated == nil then return end
    local count = math.min(present, stated)
    if count > 0 then tree:add(fields.data, tvb(offset, count)) end
end

local function describe(tvb, t)
    local name = TYPE_NAMES[t]
    local size = tvb:len()
    if (t == MSG_READ or t == MSG_READ_REPLY or t == MSG_WRITE or t == MSG_WRITE_REPLY)
        and size >= BLOCK_HEAD then
        local text = string.format("%s area %d address %d length %d", name, tvb(1, 1):uint(),
            tvb(2, 4):le_uint(), tvb(6, 2):le_uint())
        if t == MSG_WRITE_REPLY and size >= BLOCK_HEAD + 1 then
            text = text .. string.format(" status %d", tvb(8, 1):uint())
        end
        return text
    end
    if t == MSG_DATA and size >= DATA_HEAD then
        return string.format("%s length %d", name, tvb(1, 2):le_uint())
    end
    if t == MSG_REGISTER and size >= 2 then
        return string.format("%s registration %d", name, tvb(1, 1):uint())
    end
    if t == MSG_REGISTER_REPLY and size >= 2 then
        return string.format("%s result %d", name, tvb(1, 1):uint())
    end
    return name
end

function tavrix.dissector(tvb, pinfo, tree)
    local size = tvb:len()
    if size < 1 then return 0 end
    pinfo.cols.protocol = "tavrix"
    local subtree = tree:add(tavrix, tvb(), "tavrix")
    local type_item = subtree:add(fields.type, tvb(0, 1))
    local t = tvb(0, 1):uint()

    if TYPE_NAMES[t] == nil then
        type_item:add_proto_expert_info(expert_type)
        pinfo.cols.info = string.format("Unknown type %d", t)
        return size
    end

    if t == MSG_DATA then
        local length_item = add_le(subtree, fields.length, tvb, 1, 2)
        add_data(subtree, tvb, DATA_HEAD, length_item and tvb(1, 2):le_uint())
    elseif t == MSG_REGISTER then
        add_le(subtree, fields.registration, tvb, 1, 1)
    elseif t == MSG_REGISTER_REPLY then
        add_le(subtree, fields.result, tvb, 1, 1)
    else
        add_le(subtree, fields.area, tvb, 1, 1)
        add_le(subtree, fields.address, tvb, 2, 4)
        local length_item = add_le(subtree, fields.length, tvb, 6, 2)
        if t == MSG_READ_REPLY or t == MSG_WRITE then
            add_data(subtree, tvb, BLOCK_HEAD, length_item and tvb(6, 2):le_uint())
        elseif t == MSG_WRITE_REPLY then
            add_le(subtree, fields.status, tvb, 8, 1)
        end
    end

    local info = describe(tvb, t)
    local expected = expected_size(tvb)
    if expected ~= size then
        subtree:add_proto_expert_info(expert_size, string.format(
            "Datagram size %d does not match the message type (expected %s)", size,
            expected and tostring(expected) or "at least the fixed fields"))
        info = info .. " [bad size]"
    end
    pinfo.cols.info = info
    return size
end

local function heuristic(tvb, pinfo, tree)
    if not tavrix.prefs.heuristic then return false end
    local expected = expected_size(tvb)
    if expected == nil or expected ~= tvb:len() then return false end
    tavrix.dissector(tvb, pinfo, tree)
    return true
end

local udp_port = DissectorTable.get("udp.port")
udp_port:add_for_decode_as(tavrix)
tavrix:register_heuristic("udp", heuristic)

local registered_port = 0
function tavrix.prefs_changed()
    if registered_port == tavrix.prefs.port then return end
    if registered_port ~= 0 then udp_port:remove(registered_port, tavrix) end
    registered_port = tavrix.prefs.port
    if registered_port ~= 0 then udp_port:add(registered_port, tavrix) end
end
