'use strict';
// A message the server pushed: a write (area, address, block) or a data
// message (data alone).
//
// The direct build reports area, address and data, and shows a data message
// as area 0, address 0. The threaded build hands over the message without its
// type byte, which cannot tell a write from a data message: its data is all
// that was delivered (a write's 7-byte block header and block, or a data
// message's 2-byte length and data), with area and address null.
// PushedMessage.split() reads such bytes by their length fields.
class PushedMessage {
  constructor(data, area = null, address = null) {
    this.data = data;
    this.area = area;
    this.address = address;
  }

  // The threaded build's bytes read by which length field agrees with their
  // count: { kind, area, address, data }, kind 'write', 'data',
  // 'write-or-data' (both fit: area, address and data are then a write's
  // reading) or 'unknown' (neither fits: data is all the bytes, area and
  // address 0).
  static split(bytes) {
    const write = bytes.length >= 7 && 7 + bytes.readUInt16LE(5) === bytes.length;
    const data = bytes.length >= 2 && 2 + bytes.readUInt16LE(0) === bytes.length;
    if (write) {
      const kind = data ? 'write-or-data' : 'write';
      return { kind, area: bytes[0], address: bytes.readUInt32LE(1), data: bytes.subarray(7) };
    }
    if (data) return { kind: 'data', area: 0, address: 0, data: bytes.subarray(2) };
    return { kind: 'unknown', area: 0, address: 0, data: bytes };
  }
}

module.exports = { PushedMessage };
