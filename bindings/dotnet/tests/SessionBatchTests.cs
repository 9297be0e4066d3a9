// The session build's batches: blocks of the reference server written and
// read by one call, entries failing alone, and the arguments turned away.
using System;
using System.Collections.Generic;
using System.Linq;
using Tavrix;
using static SessionFixtures;
using static Wire;

static class SessionBatchTests
{
    static byte[] Pattern(int length, int seed)
    {
        return Enumerable.Range(0, length).Select(i => (byte)((i * 7 + seed) % 251)).ToArray();
    }

    public static Dictionary<string, Action> Tests()
    {
        return new Dictionary<string, Action>
        {
            { "a batch writes and reads blocks, each entry with its result", () => WithServers((s, servers) =>
                {
                    // Lengths from none to the largest block, apart in the 64 KiB area.
                    int[] lengths = { 0, 1, 5, 100, Session.MaxBlock, 3, 0, 64 };
                    var writes = lengths.Select((length, i) => new BatchWrite(6, (uint)(i * 0x2000), Pattern(length, i))).ToList();
                    BatchEntry[] written = s[0].WriteBatch(writes);
                    Check.Equal(lengths.Length, written.Length, "entries written");
                    foreach (var entry in written)
                        Check.True(entry.Succeeded && entry.Result == 1 && entry.Data == null,
                            "a write's entry: " + entry.Result + " " + entry.Error);
                    var reads = lengths.Select((length, i) => new BatchRead(6, (uint)(i * 0x2000), length)).ToList();
                    BatchEntry[] read = s[1].ReadBatch(reads);
                    for (int i = 0; i < lengths.Length; i++)
                    {
                        Check.True(read[i].Succeeded, "read " + i + ": " + read[i].Error);
                        Check.Equal(lengths[i], read[i].Result, "read " + i + "'s length");
                        Check.Bytes(Pattern(lengths[i], i), read[i].Data, "read " + i);
                    }
                    Check.Bytes(Pattern(5, 2), s[1].Read(6, 0x4000, 5), "a block the batch wrote, read alone");
                }) },
            { "entries the peer leaves unanswered fail alone", () =>
                {
                    // Blocks at even multiples of 0x100 are answered.
                    Func<byte[], byte[]> answers = request =>
                        (AddressOf(request) / 0x100) % 2 == 0 ? BitConverter.GetBytes(AddressOf(request)) : null;
                    using (var peer = new AnsweringPeer(0, answers))
                    using (var session = new Session("127.0.0.1", peer.Port, 0, new TavrixOptions { WaitMs = 5000, Sends = 1 }))
                    {
                        var reads = Enumerable.Range(0, 6).Select(i => new BatchRead(1, (uint)(i * 0x100), 4)).ToList();
                        BatchEntry[] entries = session.ReadBatch(reads, 300);
                        for (int i = 0; i < 6; i++)
                        {
                            if (i % 2 == 0)
                            {
                                Check.True(entries[i].Succeeded, "entry " + i + ": " + entries[i].Error);
                                Check.Bytes(BitConverter.GetBytes((uint)(i * 0x100)), entries[i].Data, "entry " + i);
                                continue;
                            }
                            var error = entries[i].Error as NoAnswerException;
                            Check.True(error != null, "entry " + i + ": " + entries[i].Error);
                            Check.Equal((int?)SessionResult.Timeout, error.Result, "entry " + i + "'s result carried");
                            Check.Equal(SessionResult.Timeout, entries[i].Result, "entry " + i + "'s result");
                            Check.Equal(null, entries[i].Data, "entry " + i + "'s data");
                        }
                    }
                } },
            { "a batch's arguments are checked before the call", () => WithPeer((session, peer) =>
                {
                    var one = new[] { new BatchRead(0, 0, 1) };
                    Check.ArgumentsRefused(new Dictionary<string, Action>
                    {
                        { "reads null", () => session.ReadBatch(null) },
                        { "no reads", () => session.ReadBatch(new BatchRead[0]) },
                        { "one read too many", () => session.ReadBatch(Enumerable.Repeat(one[0], Session.MaxBatch + 1).ToList()) },
                        { "a read null", () => session.ReadBatch(new[] { one[0], null }) },
                        { "a read of 7993", () => session.ReadBatch(new[] { new BatchRead(0, 0, Session.MaxBlock + 1) }) },
                        { "a read of area 256", () => session.ReadBatch(new[] { new BatchRead(256, 0, 1) }) },
                        { "time limit -1", () => session.ReadBatch(one, -1) },
                        { "writes null", () => session.WriteBatch(null) },
                        { "a write's data null", () => session.WriteBatch(new[] { new BatchWrite(0, 0, null) }) },
                        { "a write of 7993", () => session.WriteBatch(new[] { new BatchWrite(0, 0, new byte[Session.MaxBlock + 1]) }) },
                    });
                    session.Send(Ascii("marker"));
                    Check.Bytes(Concat(new byte[] { 5, 6, 0 }, Ascii("marker")), peer.Receive(), "the first datagram sent");
                }) },
        };
    }
}
