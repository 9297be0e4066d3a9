// The threaded build's client against the reference server and a peer.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Tavrix;
using static Wire;

static class ThreadedTests
{
    public static Dictionary<string, Action> Tests()
    {
        var client = new ThreadedClient();
        Action<Action<ReferenceServer>> withServer = body =>
        {
            using (var server = new ReferenceServer())
            {
                client.Connect("127.0.0.1", server.Port);
                try { body(server); }
                finally { client.Close(); }
            }
        };
        Action<Action<RawPeer>> withPeer = body =>
        {
            using (var peer = new RawPeer())
            {
                client.Connect("127.0.0.1", peer.Port);
                try { body(peer); }
                finally { client.Close(); }
            }
        };
        return new Dictionary<string, Action>
        {
            { "arguments are checked before the call", () => Check.ArgumentsRefused(LegacyCases.ArgumentCases(
                (a, p, l) => client.Connect(a, p, l), (a, d, l) => client.Read(a, d, l),
                (a, d, b) => client.Write(a, d, b), client.Send, r => client.Register(r), ThreadedClient.MaxData)) },
            { "after Close every call throws NotConnectedException at once", () =>
                {
                    using (var peer = new RawPeer())
                    {
                        using (var closing = new ThreadedClient())
                            closing.Connect("127.0.0.1", peer.Port);
                        Check.Equal(false, client.Connected, "connected after another client's Dispose");
                        Check.Equal(null, client.Receive(), "receive");
                        LegacyCases.CheckNotConnected(LegacyCases.NotConnectedCalls(r => client.Register(r), (a, d, l) => client.Read(a, d, l),
                            (a, d, b) => client.Write(a, d, b), client.Send, () => client.RegisterAsync(1),
                            () => client.ReadAsync(3, 16, 4), () => client.WriteAsync(3, 16, new byte[1]),
                            () => client.SendAsync(new byte[1])), peer, (a, p) => client.Connect(a, p), client.Send);
                        client.Close();
                    }
                } },
            { "register, write, read", () => withServer(server =>
                {
                    Check.Equal(1, client.Register(1), "first registration");
                    Check.Equal(2, client.Register(1), "second registration");
                    Check.Equal(1, client.Write(3, 0x102, Ascii("hello")), "write status");
                    Check.Bytes(Ascii("hello"), client.Read(3, 0x102, 5), "read");
                    Check.Bytes(new byte[0], client.Read(3, 0x102, 0), "read of 0");
                }) },
            { "largest block, with the top address bit set", () => withServer(server =>
                {
                    byte[] block = Enumerable.Range(0, Client.MaxBlock).Select(i => (byte)(i % 251)).ToArray();
                    Check.Equal(1, client.Write(1, 0, block), "write status");
                    Check.Bytes(block, client.Read(1, 0, Client.MaxBlock), "read");
                    Check.Equal(0, client.Write(0, 0x80000000, Ascii("x")), "status outside the area");
                }) },
            { "two clients writing at once: the second waits its turn", () => withPeer(peer =>
                {
                    var second = new ThreadedClient();
                    Task<int> firstWrite = client.WriteAsync(1, 0x10, Ascii("one"));
                    byte[] request = peer.Receive(); // the first write is in the library now
                    int secondResult = -2;
                    var writing = new Thread(() => secondResult = second.Write(2, 0x20, Ascii("two")));
                    writing.Start();
                    // The second write waits for the lock, or (refused) is done.
                    Check.WaitFor(() => (writing.ThreadState & (System.Threading.ThreadState.WaitSleepJoin | System.Threading.ThreadState.Stopped)) != 0 ? "" : null, "the second write");
                    Check.True(writing.IsAlive, "the second write ended while the first was in progress, with " + secondResult);
                    peer.Answer(request, 5);
                    Check.Equal(5, Check.Result(firstWrite, "first write"), "first write's status");
                    byte[] secondRequest = peer.Receive();
                    while (secondRequest.SequenceEqual(request))
                        secondRequest = peer.Receive(); // a resend of the first
                    Check.Equal((byte)2, secondRequest[1], "the second write's area");
                    peer.Answer(secondRequest, 6);
                    writing.Join();
                    Check.Equal(6, secondResult, "second write's status");
                }) },
            { "a read made outside the clients makes the library refuse", () => withPeer(peer =>
                {
                    var outside = new Thread(() => ThreadedNative.Mem_Read(0, 0, 4, new byte[4]));
                    outside.Start();
                    byte[] request = peer.Receive(); // the library holds the read kind now
                    Check.Throws<RefusedException>(() => client.Read(0, 0, 4), "read");
                    peer.Answer(request, Ascii("abcd"));
                    outside.Join();
                }) },
            { "the ...Async calls return before the peer answers", () => withPeer(peer =>
                LegacyCases.CheckAsyncReturnsAtOnce(peer, () => client.RegisterAsync(1), () => client.ReadAsync(3, 0x10, 4),
                    () => client.WriteAsync(3, 0x10, Ascii("ok")), () => client.SendAsync(Ascii("ping")),
                    () => client.ReceiveAsync())) },
            { "a cancelled ReceiveAsync throws OperationCanceledException", () => withPeer(peer =>
                LegacyCases.CheckReceiveCancelled(client.ReceiveAsync)) },
            { "four ReadAsync at once wait their turn", () => withServer(server =>
                {
                    for (int i = 0; i < 4; i++)
                        Check.Equal(1, client.Write(4, (uint)(i * 8), Enumerable.Repeat((byte)i, 8).ToArray()), "write");
                    var reads = Enumerable.Range(0, 4).Select(i => client.ReadAsync(4, (uint)(i * 8), 8)).ToArray();
                    for (int i = 0; i < 4; i++)
                        Check.Bytes(Enumerable.Repeat((byte)i, 8).ToArray(), Check.Result(reads[i], "read " + i), "read " + i);
                }) },
            { "pushed messages arrive as the library hands them over", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        Check.Equal((byte)4, other.Exchange(PushedWrite)[0], "raw write answer");
                        other.Send(PushedData);
                        PushedMessage write = Check.WaitFor(client.Receive, "write");
                        Check.Bytes(PushedWrite.Skip(1).ToArray(), write.Data, "write");
                        Check.Equal(false, write.Area.HasValue || write.Address.HasValue, "area or address given");
                        Check.Bytes(PushedData.Skip(1).ToArray(), Check.WaitFor(client.Receive, "data").Data, "data");
                        Check.Equal(null, client.Receive(), "nothing more");
                    }
                }) },
            { "send reaches the other client", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        client.Send(Ascii("to the other"));
                        Check.Bytes(Concat(new byte[] { 5, 12, 0 }, Ascii("to the other")), other.Receive(), "forwarded");
                        client.Send(new byte[ThreadedClient.MaxData]);
                        Check.Equal(3 + ThreadedClient.MaxData, other.Receive().Length, "largest data message");
                    }
                }) },
            { "shared vectors", () => Vectors.Run("threaded", client, (a, p) => client.Connect(a, p),
                () => client.Connected, client.Send, client.Close) },
            { "finding the library: the places in order", LegacyCases.CheckCandidates },
        };
    }
}
