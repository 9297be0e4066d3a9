// The session build's blocking calls, against two reference servers and a
// peer.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Tavrix;
using static SessionFixtures;
using static Wire;

static class SessionTests
{
    public static Dictionary<string, Action> Tests()
    {
        return new Dictionary<string, Action>
        {
            { "each session sees its own server's memory", () => WithServers((s, servers) =>
                {
                    Check.Equal(1, s[0].Write(4, 0x20, Ascii("server A")), "write A");
                    Check.Equal(1, s[2].Write(4, 0x20, Ascii("server B")), "write B");
                    Check.Bytes(Ascii("server A"), s[1].Read(4, 0x20, 8), "read A");
                    Check.Bytes(Ascii("server B"), s[3].Read(4, 0x20, 8), "read B");
                }) },
            { "pushed messages keep their kind and stay with their server", () => WithServers((s, servers) =>
                {
                    using (var raw = Registered(servers[0]))
                    {
                        Check.Equal((byte)4, raw.Exchange(PushedWrite)[0], "raw write answer");
                        raw.Send(PushedData);
                        foreach (var session in new[] { s[0], s[1] })
                        {
                            SessionMessage write = session.Receive(2000);
                            Check.Equal("Write 2 272 abc 0", write.Kind + " " + write.Area + " " + write.Address + " "
                                + Encoding.ASCII.GetString(write.Data) + " " + write.Dropped, "write");
                            SessionMessage data = session.Receive(2000);
                            Check.Equal("Data 0 0 xy", data.Kind + " " + data.Area + " " + data.Address + " "
                                + Encoding.ASCII.GetString(data.Data), "data");
                        }
                        foreach (var session in s)
                            Check.Equal(null, session.Receive(), "nothing more");
                        SessionLink link = s[0].Link();
                        Check.Equal(LinkState.Answering, link.State, "link state");
                        Check.True(link.MsSinceHeard.HasValue, "heard");
                        Check.Equal("1 0 1 0 0", link.Sent + " " + link.Resent + " " + link.AnsweredFirst + " "
                            + link.AnsweredAfterResend + " " + link.TimedOut, "the registration's sends and answers");
                        Check.True(link.RoundTripUs >= 0 && link.LeastRoundTripUs <= link.RoundTripUs
                            && link.SmoothedRoundTripUs.HasValue, "round trips measured: " + link.RoundTripUs);
                    }
                }) },
            { "a call ends at its own time limit", () => WithPeer((session, peer) =>
                {
                    var clock = Stopwatch.StartNew();
                    var error = Check.Throws<NoAnswerException>(() => session.Read(1, 0, 4, 100), "read");
                    Check.True(clock.ElapsedMilliseconds >= 90 && clock.ElapsedMilliseconds < 2000,
                        "ended after " + clock.ElapsedMilliseconds + " ms, the default is 5000");
                    Check.True(error.Message.Contains("timeout"), error.Message);
                    Check.Equal((int?)SessionResult.Timeout, error.Result, "the result carried");
                    SessionLink link = session.Link();
                    Check.Equal(LinkState.NotAnswering, link.State, "link state");
                    Check.Equal(1, link.TimeoutsInARow, "timeouts in a row");
                    Check.Equal(null, link.MsSinceHeard, "heard");
                    Check.Equal("1 0 0 1", link.Sent + " " + link.Resent + " " + link.AnsweredFirst + " " + link.TimedOut,
                        "sends, resends, answers and timeouts");
                    Check.Equal(null, link.RoundTripUs, "no round trip measured");
                }) },
            { "after Close every call throws ClosedException", () => WithPeer((session, peer) =>
                {
                    NoAnswerException unexpected = null;
                    ClosedException closed = null;
                    var waiting = new Thread(() =>
                    {
                        try { session.Read(1, 0, 4); }
                        catch (ClosedException e) { closed = e; }
                        catch (NoAnswerException e) { unexpected = e; }
                    });
                    waiting.Start();
                    peer.Receive(); // the read waits in the library now
                    var clock = Stopwatch.StartNew();
                    session.Close();
                    Check.True(waiting.Join(5000), "the waiting read ended");
                    Check.True(clock.ElapsedMilliseconds < 1000, "closed after " + clock.ElapsedMilliseconds + " ms");
                    Check.True(closed != null, "the waiting read threw ClosedException, not " + unexpected);
                    Check.True(session.IsClosed, "IsClosed");
                    var calls = new Dictionary<string, Action>
                    {
                        { "Register", () => session.Register(1) },
                        { "Read", () => session.Read(0, 0, 1) },
                        { "Write", () => session.Write(0, 0, new byte[1]) },
                        { "Send", () => session.Send(new byte[1]) },
                        { "Receive", () => session.Receive() },
                        { "Link", () => session.Link() },
                        { "LocalPort", () => { int port = session.LocalPort; } },
                        { "ReadBatch", () => session.ReadBatch(new[] { new BatchRead(0, 0, 1) }) },
                    };
                    foreach (var call in calls)
                        Check.Equal((int?)SessionResult.Closed, Check.Throws<ClosedException>(call.Value, call.Key).Result, call.Key);
                    Check.True(Check.Throws<NotConnectedException>(() => session.Read(0, 0, 1), "NotConnected") is ClosedException, "a NotConnected");
                    session.Close();
                }) },
            { "arguments are checked before the call", () => WithPeer((session, peer) =>
                {
                    Check.ArgumentsRefused(new Dictionary<string, Action>
                    {
                        { "read 7993", () => session.Read(0, 0, 7993) },
                        { "read area 256", () => session.Read(256, 0, 1) },
                        { "time limit -1", () => session.Read(0, 0, 1, -1) },
                        { "write null", () => session.Write(0, 0, null) },
                        { "send 7998", () => session.Send(new byte[Session.MaxData + 1]) },
                        { "register 256", () => session.Register(256) },
                        { "receive wait -1", () => session.Receive(-1) },
                        { "open port 0", () => new Session("127.0.0.1", 0) },
                        { "open an address with a space", () => new Session("a host", 9) },
                        { "open an empty address", () => new Session("", 9) },
                        { "open sends 101", () => new Session("127.0.0.1", 9, 0, new TavrixOptions { Sends = 101 }) },
                        { "open window 257", () => new Session("127.0.0.1", 9, 0, new TavrixOptions { Window = Session.MaxWindow + 1 }) },
                    });
                    Check.Equal((int?)SessionResult.SocketFailed,
                        Check.Throws<ConnectFailedException>(() => new Session("127.0.0.1", 9, session.LocalPort), "local port taken").Result,
                        "the result carried");
                    session.Send(Ascii("marker"));
                    Check.Bytes(Concat(new byte[] { 5, 6, 0 }, Ascii("marker")), peer.Receive(), "the first datagram sent");
                }) },
            { "the records' sizes are the header's", () =>
                {
                    Check.Equal(52, Marshal.SizeOf(typeof(TavrixOptions)), "TavrixOptions");
                    Check.Equal(24, Marshal.SizeOf(typeof(TavrixPushed)), "TavrixPushed");
                    Check.Equal(60, Marshal.SizeOf(typeof(TavrixLink)), "TavrixLink");
                    Check.Equal("ok", Session.Text(0), "result text");
                } },
        };
    }
}
