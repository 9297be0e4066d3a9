// The direct build's client against the reference server and a peer.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Tavrix;
using static Wire;

static class DirectTests
{
    public static Dictionary<string, Action> Tests()
    {
        var client = new DirectClient();
        Action<Action<ReferenceServer>> withServer = body =>
        {
            using (var server = new ReferenceServer())
            {
                client.Connect("127.0.0.1", server.Port);
                try { body(server); }
                finally { client.Close(); }
            }
        };
        return new Dictionary<string, Action>
        {
            { "arguments are checked before the call", () => Check.ArgumentsRefused(LegacyCases.ArgumentCases(
                (a, p, l) => client.Connect(a, p, l), (a, d, l) => client.Read(a, d, l),
                (a, d, b) => client.Write(a, d, b), client.Send, r => client.Register(r), DirectClient.MaxData)) },
            { "after Dispose every call throws NotConnectedException at once", () =>
                {
                    using (var peer = new RawPeer())
                    {
                        using (client)
                            client.Connect("127.0.0.1", peer.Port);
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
                    Check.Equal(0, client.Write(0, 0x80000000, Ascii("x")), "status outside the area");
                }) },
            { "the ...Async calls return before the peer answers", () =>
                {
                    using (var peer = new RawPeer())
                    {
                        client.Connect("127.0.0.1", peer.Port);
                        try
                        {
                            LegacyCases.CheckAsyncReturnsAtOnce(peer, () => client.RegisterAsync(1), () => client.ReadAsync(3, 0x10, 4),
                                () => client.WriteAsync(3, 0x10, Ascii("ok")), () => client.SendAsync(Ascii("ping")),
                                () => client.ReceiveAsync());
                        }
                        finally { client.Close(); }
                    }
                } },
            { "a cancelled ReceiveAsync throws OperationCanceledException", () => withServer(server =>
                LegacyCases.CheckReceiveCancelled(client.ReceiveAsync)) },
            { "pushed messages arrive as records", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        Check.Equal((byte)4, other.Exchange(PushedWrite)[0], "raw write answer");
                        other.Send(PushedData);
                        PushedMessage write = Check.WaitFor(client.Receive, "write");
                        Check.Equal("2 0x110", write.Area + " 0x" + write.Address.Value.ToString("x"), "write's place");
                        Check.Bytes(Ascii("abc"), write.Data, "write's data");
                        PushedMessage data = Check.WaitFor(client.Receive, "data");
                        Check.Equal("0 0x0", data.Area + " 0x" + data.Address.Value.ToString("x"), "data's place");
                        Check.Bytes(Ascii("xy"), data.Data, "data");
                        Check.Equal(null, client.Receive(), "nothing more");
                        client.Send(new byte[DirectClient.MaxData]);
                        Check.Equal(3 + DirectClient.MaxData, other.Receive().Length, "largest data message");
                    }
                }) },
            { "threads at once each get their own answer", () => withServer(server =>
                {
                    // Every answer is the first datagram to arrive: calls that
                    // overlapped would take each other's.
                    const int Rounds = 200;
                    var failures = new List<string>();
                    var threads = Enumerable.Range(0, 4).Select(t => new Thread(() =>
                    {
                        byte[] mine = Enumerable.Repeat((byte)(0x41 + t), 16).ToArray();
                        try
                        {
                            Check.Equal(1, client.Write(5, (uint)(t * 16), mine), "write");
                            for (int round = 0; round < Rounds; round++)
                            {
                                byte[] read = round % 2 == 0 ? client.Read(5, (uint)(t * 16), 16)
                                    : Check.Result(client.ReadAsync(5, (uint)(t * 16), 16), "ReadAsync");
                                Check.Bytes(mine, read, "thread " + t + " read");
                            }
                        }
                        catch (Exception e)
                        {
                            lock (failures) failures.Add(e.Message);
                        }
                    })).ToList();
                    threads.ForEach(thread => thread.Start());
                    threads.ForEach(thread => thread.Join());
                    if (failures.Count > 0)
                        throw new Exception(string.Join("; ", failures));
                }) },
            { "shared vectors", () => Vectors.Run("direct", client, (a, p) => client.Connect(a, p),
                () => client.Connected, client.Send, client.Close) },
            { "finding the library: the places in order", LegacyCases.CheckCandidates },
        };
    }
}
