// Random shows: seeded small programs (stacks, loops, next playlists, chains, groups), client
// commands at random moments and schedules, stepped at random frame times with some frames late as
// on a busy machine. After every frame the show is held to what an operator relies on.
//
// A fixed number of shows runs by default; NUVRA_SHOWS_SECONDS=N runs new seeds for N seconds. A
// seed that found a fault goes into kFoundSeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/server/random_show_plan.h"
#include "tests/server/random_show_run.h"

namespace {

// Seeds that once found a fault.
// 1481: a stack's next round inside a chain was played as its bare playlist, so the chain was lost.
// 1821: a scheduled switch due in the frames a late frame skipped was armed after, and over, the
//   client's after request asked in that frame.
// 2995: an after request carried out at a clip's end in a late frame was undone by the stack's next
//   round, due earlier, that the same frame found.
// 1076, 3773, 5835: an after_clip switch on a stack's clip layer that a late frame carried out at the
//   clip's end was replaced in the same tick by the next round's clip due at that moment; on time it
//   waits behind the round when the stack was played after the switch was asked, and holds the
//   layer against the round when asked once the stack played (1076 and 3773 now show the switch
//   then; 5835's stack was played after it).
// 3213, 3219, 3430, 3489 (moved requests, checked there): an after request on a layer that a
//   hand-over's stack clip was queued for waited behind that clip and left the hand-over in place,
//   so which came first decided what played.
// 16584: such a switch, held by a pause behind its stack's next clip, was armed when the clip went
//   with its stack, and carried out over the pause.
// 22156, 31345: a client's play due at the very moment a round begins on its layer lost to the round's
//   clip, by rounding of the two moments, or when a late frame left the round to be found after it.
// 18296: an after switch taken at such a round's moment must still wait behind the round.
// 66996, 104801: a clip its leader's stop ended lost the after switch asked on its layer, or the stop
//   passed on for the clip stopped what that switch started.
// 8675, 14753: an after switch a late frame carried out on a stack's leader was replaced, in the same
//   frame, by the next round queued ahead for the pass it replaced; on time the round is taken back.
// 3709, 5414: a late frame's catch-up running into the next tick.
// 10468, 19546, 60898: a resume passed on to a paused clip layer landed after its leader had paused
//   or left the stack; 84902: a stack taking a layer paused in its playlist's chain; 2270: a leader's
//   pause state was read with the resume it took over as another stack's clip, and passed on to its
//   old clip layer; 71687: a play asked after a pause restarts the stack the layer was paused in.
// 108947, 32135: an after_clip switch asked on a clip layer of an endless stack that already played
//   was put back behind each round due at its clip's end and never carried out; it holds the layer
//   against them and is carried out when its clip ends. 50429: the same with rounds that fade in,
//   a round due inside the switch's own fade taking the layer back from it.
// 41572, 84051: an after switch a late frame started at once took its stack's clip layer from a later play.
// 74646, 100288, 3446, 13067: an after switch asked inside its fade faded in from before it was asked,
//   so the new pass of a stack started where the old round did and ended with it.
// 16448: a paused clip's after switch, held back behind a round, started once a stop ended the pause.
// 55059: a stack and a play replacing it at the same moment were queued on one layer (a command
//   lead), and the stack took its clip layer from a play asked there between them.
// Found by the tester's model, each kept as a fixed case: 46356, a clip of a later play's stack
//   whose leader a still later play replaced; 66587, 79627, 139033, a stack of the layers' own course
//   (a hand-over, the next item after a resume) found in a play's own tick at its moment; 51881, a
//   later stack's clip taking a paused layer, then the after switch behind it; 69993, 72158, a pause
//   asked after a stop in one frame, which finds the layer stopped; 134673, a pause asked on a
//   stack's clip that landed on what an after switch started there, released by that stack later.
// 113240, 79445: an after switch asked inside the span of the fade it enters with starts at once,
//   but was not counted as a play asked then, so its stack took clip layers from plays asked after it.
// 25092, 86955: a layer's own playlist started in the tick in which a higher stack asked after it
//   took the layer (25092: an after switch carried out at its clip's end, the stack's round queued by
//   that tick's round step; also 65691, 83283): a round of what the layer never showed was logged and
//   timed. In 86955 the round it queued, though taken back, had moved an after switch behind it, which
//   was then carried out at that round's moment over the stack's clip.
// 18486, 54242, 80008: an after switch waiting behind a round queued ahead outlived the play that
//   replaced that pass, and came back to take the place of the switch asked after the play.
// 63640, 86955: an after switch waiting behind a queued play outlived a later after request armed
//   at once on its layer, and took its place when it was armed.
// 47093: a playlist whose stack's clip played on its next playlist's layer handed over there at its
//   end, over the after switch the client had asked for after that clip.
// 68196: an after switch with a fade over a stack's clip still fading in when its round ended began
//   its new pass where that clip's did; the pass was taken for the old round and ended with it.
// 14919: in one late frame a stop, a stack's playlist asked after the playlist and a play asked
//   after the clip on that stack's clip layer (asked last) became plays landing together: the
//   stack's clip took the clip layer from the play asked after the one that began its pass.
// 158477, 160206: a stack's round that a late frame found begun a millisecond before the play asked
//   in that frame on its clip layer counted as begun with the play, and took the layer from it.
// 138438, 146563 (the tester's model): a stack's clip that a late frame brought onto a layer and
//   ended again in the same tick (its leader stopped, or restarted) replaced what the layer showed,
//   an after switch carried out there or a play asked before the stack's: no frame showed the clip.
// 116627: a stack's play and, asked after it in the same frame, a play on its empty clip layer, both
//   still queued when the layers queued the stack's round ahead: the clip, queued after the play
//   for the same moment, replaced it as it landed.
// 230473, 597307 (the tester's model): a pause whose layer stopped before its moment (its playlist
//   ended, or its stack took back its clip) in a frame the pause was still on its way, so that no
//   frame after the moment showed the layer stopped: what started there later is not held by it.
// 928419 (the tester's model): the same with the playlist ended before the pause's moment within
//   a late frame's tick.
// 660016: a stack's leader paused with its clips, its hand-over queued ahead, then taken by another
//   stack for its clip: the resume it took for that clip was passed on to its old clips, ending.
// 1292692, 1462177 (the tester's model): a stack paused with its clip layers, its leader's layer
//   then taken by another stack's clip (which replaced the pause there); an after switch asked
//   before the pause was carried out on the leader once that clip ended: the stack's new pass takes
//   its clip layers again, a later command than the pause.
// 460133, 862607: in one frame a stack's leader was turned on (a resume of its stack, a new play)
//   and then its clip layer paused: the leader's running state, passed on to the clip layer in the
//   tick, landed after the later pause and undid it.
// 581633, 403689 (the tester's model): a stack whose clip takes a paused layer replaces the pause
//   (a later command wins, as when a frame shows the clip); a late frame brought that clip onto the
//   layer and ended it again within one tick, so that no frame showed it.
// 937722, 978115: a play on a layer paused by itself, landing with the clip a stack had queued on it
//   ahead: the pause held the clip back, the play ended the pause, and the clip came in after it.
// 167881 (the tester's model): a late frame carried a layer through the whole of a short chain an
//   after request started there; a chain's end is not logged as a playlist's is.
// 311339: an after switch waiting behind a stack's next round, then a stop of the stack asked after
//   it in the same frame: the switch outlived the stop and started the layer and its stack again.
// 414281 (the tester's model): in one late frame, a play on a layer and then a play whose stack
//   took that layer for its clip; the next frame, a later play replaced the stack's leader and the
//   clip went before the first play was checked: replaced, as on time.
// 417538, 626716: an after_playlist request over a stack's clip whose stack had let it go (its leader
//   left the stack), standing past its own end on an item that is not its playlist's last: the
//   switch took over from that end, before it was asked, and a late frame ran the whole playlist.
// 611419: a stack's play and a play on its clip layer asked after it in one late frame, then a play
//   on the stack's layer asked a frame later: the round's clip, queued then, took that newest play
//   for the one that began the round, came in over the clip layer's play and went with the stack.
// 732265 (the tester's model): an after request on a paused clip whose stack's leader is then stopped
//   alone: the clip ends with its leader and the switch asked on it stops with it.
// 941259: a stop of a dark layer, then a play there whose stack takes a clip layer, landing together:
//   the leader's stop was passed on to the clip layer for that moment and stopped the new clip.
// 1224829 (the tester's model): an after request on a dark layer, then a play whose stack takes that
//   layer for its clip, and a stop of that stack's layer, landing together: the clip replaced the
//   request and went with its leader in the same tick.
// 206547, 278742: an after switch on a stack's clip layer, waiting behind that stack's rounds, came in
//   at its clip's end in the players' step, and the stack's next pass took the layer back in the same
//   tick; what the switch started there showed for no frame, yet its own stack took the layer below.
// Found by the tester's model: 907215, a round of a playlist that hands over to one whose stack
//   takes its layer for a clip, fading in over it; 410646, a round of a next playlist begun in the
//   tick in which an after switch carried out on a clip layer of the ended one started a stack that
//   took its layer, later in that tick.
// 1443422: a stop on a paused layer let in a hand-over from another layer that the pause had held
//   back, due before the stop: it came in after the stop with its old time and ran its playlist
//   through in that tick.
// 1812188 (the tester's model): a stack's clip left on a layer as a play took its leader for another
//   stack's clip, then a hand-over's clip there whose leader a later round took in turn: each ended
//   with its own leader's fade, but the two were timed as one.
// 386499 (the tester's model): a hand-over queued on a paused layer keeps its time; the resume, late,
//   let it in that far back, and its playlist ran its stack and ended in the resume's tick.
// 187227 (the tester's model): a stack whose round is no longer than the entry fade of the item after
//   it fades out of the stack from its start, and was played again within that fade: its clip, ending
//   with the leader's fade each time, was held to end as if the leader had left at the first fade.
// 301609, 353012: an after switch over a stack's clip on its playlist's next layer, carried out at
//   the clip's end before the playlist's own, was replaced there by the hand-over (or the next
//   playlist) when the playlist ended.
// 338398: an after request asked while a stop of its layer was within its lead waited behind the
//   stack's next round that the stop took away, and came only at that round's moment.
// 470948: a playlist paused after its hand-over was queued ahead handed over all the same, and its
//   next playlist replaced the after switch the client had asked for on that layer.
// 1147784, 525132 (the tester's model): an after request carried out and, in the same frame, replaced
//   on its layer by the next playlist of one that ended or handed over there (or by its stack's
//   clip): no frame showed it, but a frame later the hand-over replaces any show there just the same.
// 718698: a playlist stopped (or faded to black) by the client before its end handed over all the
//   same, with the hand-over queued ahead or found while the stop was within its lead, and its next
//   playlist replaced the after switch asked on that layer.
// 513373: an after switch armed in the frame a pause was asked, before the pause landed, stayed armed
//   while paused; the stack's clip the pause held back, due before the switch's moment once resumed,
//   then discarded it instead of the switch waiting behind it.
// 246658: an after switch carried out at once as the stop before it landed (its arming had waited
//   behind a play of the layers) was not counted as the client's play: its stack's clip took a layer
//   from a play asked after the switch and landing with it.
// 1988534, 1102759: a clip layer paused by its operator, its clip's fade out (the leader had left the
//   stack) waiting for the resume, was stopped outright by a later look at its stack (the next round
//   assigned, the leader's fade over): the layer came out of its pause with no resume and a hand-over
//   the pause held came in.
// 1295634, 5578384: a leader resumed alone, a turn not for its clip layers, ran into its stack's next
//   round, and the pause state last passed to a paused clip layer (the pause of every layer, on its
//   way as the leader left the stack) was taken as the leader's turn since: the round resumed it.
// 5021418, 5549402: an after switch over a stack's clip, landing with the fade to black the layers
//   queued for that clip as its leader faded out of the stack, was carried out and then faded out.
// 5165214: a pause of a stack's leader landing after its stop (same frame) was passed on to its clip
//   layers ahead of the stop, and held an after switch there that the stop then took away.
// 5370897: an after switch asked after a stop in a late frame was armed as a play of the layers due
//   earlier in the tick came in, before the stop, which then took it away.
// 1921096 (the tester's model): a round begun in a tick by an after switch, whose playlist the next
//   playlist of one handing over to the layer replaced later in the same tick.
// 5562209: a late frame found an after switch waiting behind a round of its layer's stack already
//   due; the clip of a stack played before the switch took the layer and dropped the switch.
// 1623339, 5457895: an after request found the round it waited behind already due in a late frame
//   and was to be armed a lead later; a later request waited behind the next round, and the late
//   tick stepping through the first one's arming queued it behind the same round, after the later
//   one: armed last, the earlier request replaced the later.
// 8071720, 6049259, 6077112 (all three also on time): a paused clip that its stack let go (its
//   round over, its leader moved on, or a later stack took its leader's layer) was stopped outright:
//   the layer came out of its pause with no resume, and a clip the layers queued there came in running.
// 300011386 (also on time): a clip layer paused with its stack, whose leader's layer a later stack
//   took, was resumed when its leader's playlist came back there by itself (a hand-over): the leader's
//   return was taken for a turn since the pause passed on before that stack took its layer.
// 1007968: a pause landing in the tick after a late frame, as its stack's rounds still lagged behind
//   the show's time, froze the leader's clock past its round's end: the last round ended the paused
//   playlist, the stop ended the pause, and its next pass and clip came in running.
// 50063410, 70045322: a stack's next round taken back (a play of another playlist, a pause of the
//   stack) took with it the client's play of the stack's playlist landing within milliseconds of it.
// 6011743: a late tick stepped a clip layer through a round's clip before its leader's schedule switch,
//   due a moment earlier, replaced that round: the clip took the layer from the client's play there and
//   then ended with the round.
// 20102689, 5442722: an after_clip switch over a playlist whose hand-over to its next playlist was
//   queued already, taken before the playlist's end, left that hand-over in place: it came in seconds
//   later over what the switch started (or beside it, on another layer).
// 50053860, 30122085: two after requests waiting behind one play (a stack's clip, a pause's resume)
//   were placed again in queue order when that play went: the one asked first, held behind the play
//   after the later one was queued, was placed last and took the later one's place.
// 20000327, 810796, 1394140 (the tester's model): an after request asked on a layer that showed nothing is
//   carried out at once as a client's play, and a stack's round of the layers' own course found at
//   that very moment takes the layer, as it does over a play (20000327 also on time).
// 1428994, 925389, 857667 (the tester's model): an after request carried out in a late frame and
//   replaced in it by a hand-over to its layer that was queued (and logged) frames before, within its
//   look-ahead.
// 912458: an after_playlist switch asked over a stack's clip in the frame after the stack gave it
//   (a late frame) was armed for the clip's own end, the layer not yet marked as its stack's, and the
//   next pass's clip, queued already, dropped it; a frame later it waits behind that clip.
// 70073053: the same for an after switch armed over the layer before a stack's clip came onto it in
//   a late tick: the next pass's clip, queued in that tick, dropped it (no small fixture made).
// 60005481: a late frame left a stack's rounds behind the clock; its leader, paused with its clip
//   layer, had its last round found over where its clock stood, ended it while paused and started
//   its next playlist running, its clip layer resumed with it.
// 70135370: an after request on a layer its leader's stop emptied, asked in a late frame before a
//   pause of every layer, was placed again behind that pause as the stop landed: the pause found the
//   layer empty and the request then started it running.
// 80148352: a leader resumed alone in a late frame, asked before the frame's tick stepped it into a
//   round begun before the request: the alone mark lapsed with the round and the resume was passed to
//   its paused clip layer.
// 40006166 (also on time): a clip layer paused with its stack, whose leader went on to other items
//   (another stack's clip, then its own playlist's first item) while no stack asked for the clip
//   layer: as the stack came back, the pause passed on before was taken as the last word, and the
//   leader running again was passed on as a resume.
// 60165673, 300209110: a pause of the leader landing inside a late tick, its clip layer dark (its
//   clip ended with its round or faded out): the layers step one by one, the clip layer first, and
//   the next round's clip queued there came in running before the leader's pause landed.
// 100230030: the leader of a paused clip layer stopped alone, then, in the same late frame, an after
//   request asked on the paused clip: the stop passed on to the clip layer counted as asked in the
//   frame it was passed on in, and took the request asked after the leader's stop with the clip.
// 200056067 (the tester's model): a round that took the layer from a play after the play's moment,
//   its clip ended in the same tick by its leader's stop: no frame showed it, the layer left empty.
// 100353533 (the tester's model): an after request on a leader that plays, asked earlier in a late
//   frame than a play on its clip layer, lands at its clip's end within the tick, after that play:
//   its round takes the clip layer as on time.
// 100114915 (also on time), 607019120: a clip layer paused with its leader, the leader's layer taken by
//   another stack's clip, and the leader's playlist coming back there by the layers' own course with no
//   round of its stack asking for the clip layer meanwhile (or within the same tick): the return was
//   passed on as a resume.
// 604008334 (the tester's model): a pause asked on a clip layer in a late frame, landing after its
//   round ended the clip there: the late tick queued the clip's fade to black for the pause's moment,
//   after the clip's own end, and a black starts nothing; the pause found the layer empty, as on time.
// 1500025248: a late frame carried a looping chain into its stack's playlist, whose one round it
//   found over only after the players' step: the layer left the stack from the round's end, but what
//   followed stood at that moment, its own end past, and went on a frame later (the stack's next pass
//   and its round with it, on a layer that showed the chain's other playlist).
// 3400023078 (the tester's model): an after request asked while the layer showed another stack's clip,
//   in the frame a play asked before it landed, follows that play's clip; carried out, the next playlist
//   of that other stack's playlist, handed over to this layer within the same tick, replaced it.
// 4000777499 (the tester's model): an after request on an empty layer, carried out at once, was
//   replaced by the clip of a stack round begun after it within the late frame, and that clip was gone
//   again before the first frame the request is checked in.
// 4000013736: a stack's clip whose next pass a hand-over queued in a late frame outlived its leader
//   by a tick, so a pause asked in that frame, landing before that tick, held it.
// 7700002618 (also on time): an after request asked over another stack's clip waited behind the next
//   playlist handed over to its layer and was armed over it as it came in; that playlist's stack queued
//   its next round in the same tick, the switch moved behind it and no longer held the layer, and the
//   other stack's clip took the layer whose round had just been run and logged.
// 7800007565 (also with groups): an after request over a one-item looping playlist, asked within a
//   fade's length of a pass's end, waited for the pass after it, as if that one faded in (it comes in
//   plainly): a stack's round took the layer, and the request with it.
// 9700004227 (in every form): an after request a late frame found asked after its item was over, which
//   followed the next item as on time, was taken as due at the earlier item's end: a stack's clip due
//   in between took the layer, and the request with it.
// 10000028868 (every form): an after-clip request in a late frame, asked once the next item was fading
//   in, followed that item, but its moment was still read from the item before: a clip of a stack
//   played before the request, queued ahead for the layer before the later end, took the layer and
//   the request with it.
// 10300050158 (also with end fades and with groups): an after request over an item, asked in a frame
//   after the next item's fade in was due, followed that next item past the clip of a stack played
//   before it, queued already for a moment before that item's end: the clip took the layer, and the
//   request with it.
// 9800000449, 9800000498, 9800000836, 9800000921 (also in the other forms): a stack whose round is no
//   longer than the fade into its first member queued its next round where the round began, taken for
//   that round: the rounds stood still after the first, no request owed and nothing straying.
// 10400014951 (in every form): with no command lead, a play in a late frame landed at once, ahead of the
//   schedule's after switch due earlier in that frame and not yet armed; armed in the tick after it, the
//   switch followed the play (on time the play discarded it), and its playlist replaced the play.
// 10500007843 (also one at a time and with groups): an after-clip request and a pause in a late frame
//   that found a stack's last round over; at the resume the request's playlist faded in to end with
//   that round, before it was asked, and its first item was over in the same tick: the layer went on
//   past it with the round logged.
// 11300023666 (also with end fades, one at a time and with groups): a late tick carried a stack past its
//   last round; in the same tick another playlist's end started this one again as its next playlist,
//   from that end, a fraction of a millisecond from where the round left began: taken for that round
//   held, the stack entered anew ran no rounds and stood still.
// 6910061811 (also one at a time and with groups): an after_clip request asked in a late frame once
//   the next item of a chain had begun to fade in was placed by the end of the item going out, so a
//   stack's clip the layers had queued before the end of the one coming in, which it follows, did not
//   hold it back: the clip took the layer, and the request with it.
// 15200018922, 15600003500 (also with end fades, one at a time and with groups), 15600012487 (also with
//   end fades and one at a time), each found on an early form of two mends, never on a tree that landed:
//   a pause with no lead, landing just after a play in the same late frame, caught the layer up again
//   and left the play's pass with no round end; an after switch due at the moment its paused layer
//   stood at counted as taken while the layer stood still, and a stack's clip took the layer over it.
// 17500041880 (in every form): with no command lead, a late frame found the round queued ahead long
//   over; in it the client played the stack's playlist, paused it (which caught the new pass up and
//   queued its next round) and played it again at the same moment. That play dropped the round, but
//   began where the round state's pass began, so the state still took the round for queued: the
//   rounds stood still.
// 20400010121 (the tester's model, in every form): a pause with no lead, among a frame's commands, ran
//   the stack round due before its moment; a client play handled after it in the same frame took the
//   leader's layer for another playlist, so the round's line came in a frame whose layer no longer
//   held the stack. The round began before the play's moment, with its playlist.
// 22100055616 (the tester's model, also one at a time): the same with a client stop after the pause:
//   a late frame had begun the round just off a tick, so its end fell between the last tick and the
//   pause's moment; the pause ran the next round, the stop then ended the layer.
// 21200008314 (the tester's model, in every form): a late frame's commands paused a layer, asked an
//   after request there and stopped, with its stack, the leader whose round's clip was due on that
//   layer; the tick brought the clip first, the pause held it and the leader's stop ended it with the
//   request armed on it, as on time, where the clip showed (paused) before the stop was asked.
// 22100103391 (also one at a time): an after_playlist switch, asked over a clip of a playlist that is
//   its own next, was carried out at that pass's end, between frames; in the same tick the playlist
//   started its next pass, counted as asked then, which won the layer back from the switch: the
//   switch's own stack's clip played on below a leader gone from its stack.
// 23810007571 (also with end fades and with groups): a playlist ended within a late frame while the
//   next round of the stack on its next playlist's layer waited in the queue; the tick ran that round
//   before it came to the end, found nothing queued and started the next playlist back at the end,
//   ending the stack (and, with its clip, an after request carried out below it) where on time the
//   round kept the next playlist off.
// 27300027439 (in every form): an after switch over a stack's clip on its playlist's next layer,
//   asked once the hand-over there was queued ahead, and carried out at the clip's end before the
//   playlist's own: the hand-over stayed queued and replaced it (on time a frame after the switch
//   showed; here a late frame went over the whole of the switch).
// 31300020857 (the tester's model, in every form, also on time): a layer paused on its own show, a
//   stack's round found as its leader's item came in, its start set back before the pause's moment:
//   its clip, queued after the pause, took the layer, and the hand-over it replaced there came back
//   at once in the same tick. The clip came after the pause, though due before its moment.
// 35400006758 (also with end fades and with groups): a late frame's commands played a stack and stopped
//   it, so its stop went to a clip layer empty then; the tick then brought a hand-over's stack there as
//   leader, and that stop, landing after the first stack's clip took the layer, was passed on to the
//   hand-over's clip layer as the leader's own: it ended that stack's clip (and the play asked there)
//   of the round the hand-over began again.
// 36600005743 (in every form): a stack's clip let go as another playlist took its leader's layer, the
//   fade that ends it queued ahead and held by a pause of every layer landing before it; the stack,
//   played again, took the layer back, and an after request asked there in the same late frame went
//   with the clip as that fade ended: moved on by the resume, the fade was taken as asked after the
//   request. On time the request came after the resume and followed the fade. Even on time, that
//   fade then ended the clip of the stack's new round a fade's length in, its leader playing on.
// 41500005500 (in every form): a stack's play, then a pause of its clip layer asked a frame later,
//   both landing in one late tick: the clip came in first and the pause after it, but the layer had
//   never been passed a leader's state, so the running leader's was taken for a turn and resumed it.
// 37500009179 (also on time, with end fades and one at a time): a stack's leader left its stack and
//   the stack let its clip go with a fade to black; the schedule played the leader's playlist again
//   within that fade, and the fade went on over the new round's clip as over a round of a playlist it
//   ended: it ended the clip, and the after request asked on it, waiting behind it, went with it.
// 49900000460 (with end fades and one at a time too): an after request asked on an empty clip layer
//   waited behind a stack's clip queued ahead; another playlist's hand-over took that clip's leader
//   layer, and its own stack's clip, let go with a fade to black, had the layer when the request was
//   armed. A late frame over the request's moment and the fade's end took the stack's fade for a
//   later command than the request, and the request went with the clip. On time it came in as armed.
// 98000129416 (in every form, on time): the client played P1 on a stack's clip layer, then P4 a frame
//   later, whose stack took that stack's leader layer for its clip in the frame that found the stack's
//   next round due at the same moment; the round's clip came in over P1 and went at once with the
//   stack its leader had left, and the layer stood empty.
// 106000135895 (the tester's model, in every form): an after request for a chain waited for the clip
//   on layer 1, the chain's first item fading in over that clip's last 0.3 s; a late frame past the
//   fade's start brought a pause and a play of another playlist there. The pause caught the layer up,
//   carrying the request out, and the round its stack began was taken for one of no playlist there
//   once the play had replaced it.
// 109500111601 (the tester's model, in every form): P1 played on layer 2 and the chain C on layer 1
//   after it; a late frame went over P1's stack taking layer 1 for its clip and, a hair later, over
//   another stack's round taking layer 2 for its own clip: P1 left its stack and its clip went, and
//   layer 1 stood empty, as on time, where the clip showed for a frame over C.
// 134500015630 (in every form but groups): a late frame brought the schedule's P5, whose stack took
//   P4's leader layer and one of its clip layers, and the client's play of P0 on P4's other clip
//   layer; P4's next round, queued ahead for just after that frame, still asked its clips, which came
//   in over P0 and the new stack's clip in the next step and went at once, leaving both layers empty.
// 153500118638 (the tester's model, in every form): the schedule's P1 after the clip on layer 2 was due
//   after the client asked P2 there again and before that play's moment; it waited for P2's first item
//   and faded in over its end, and a late frame first saw the play when that fade had begun.
// 161000041961 (the tester's model, in every form but one at a time): P0 ran out on layer 1 at 4.45 s,
//   handing over to P2 on layer 4; a pause of layer 1 asked at 4.39 s landed at 4.458 s on the layer
//   left stopped, and the schedule's P0 after the playlist there came at 4.64 s, all in a frame late
//   from 4.41 to 4.99 s. An end whose next playlist plays on another layer leaves its layer stopped.
// 171500037631 (in every form): P1 asked after P2's clip on layer 1 came in a frame late over the ends of
//   P2's last rounds, P2 handing over to itself; the tick's step to such an end, for an after switch
//   on the clip layer, took the request for one there before it and carried it out at the first end,
//   and the next pass took the layer back from it: the request was lost, the layer left empty.
// 171800022689 (in every form): P1 asked after the clip on layer 1, whose stack's last round was fading
//   into its playlist's next pass, and a switch of the schedule playing P3 on layer 2, whose stack takes
//   layer 1 for its clip, in one late frame: the tick armed P1 before the layer stepped into that next
//   pass, and read the switch's moment from the ending round's end, not the next pass's, so P3's clip,
//   due later, was not held off and took P1 with the layer. On time P1 waits behind that clip.
// 192500056014 (in every form, the tester's model): P1, asked with a fade after the clip of P2's stack on
//   layer 2, came in as that pass's last round ended, in a frame late from 9.09 to 9.82 s over P2 going
//   on to P2i3 and looping into its next pass, whose rounds took layer 2 for the clip and let it go
//   again: the layer stood empty, as on time, and the model found the request neither carried out nor
//   pending. A stack's last round begun after the switch came in, and left by its leader, now replaced it.
// 192000028369 (in every form): the schedule's switch of P6 after the clip on layer 5, due in a frame
//   late from 6.97 to 7.21 s before P6i0's end at 7.10 s, where the round of P6's stack was due with its
//   clips on layers 4 and 3; P5, played on layer 4 with its clip on layer 3 in the same frame, landed at
//   7.02 s. The layers below stepped first: P6's clips took them from P5, and went with the pass the switch
//   then replaced, leaving both empty. On time the switch took that round back as it was armed.
const uint64_t kFoundSeeds[] = {1002, 1003, 1026, 1064, 1076, 1155, 1157, 1160, 1171, 1358, 1393, 1481, 1787, 1815,
                                1821, 1864, 1920, 2006, 2019, 2040, 2057, 2093, 2222, 2257, 2270, 2687, 2719, 2862,
                                2988, 2995, 3210, 3218, 3416, 3446, 3525, 3709, 3773, 4111, 5143, 5414, 5835, 6209,
                                8675, 9194, 9207, 10468, 10675, 12191, 13067, 14753, 14919, 15306, 15613, 15945,
                                16448, 16584, 18296, 18486, 18788, 19546, 20932, 21344, 22156, 25092, 31345, 31431,
                                32135, 40907, 41572, 46356, 47093, 50429, 51881, 54242, 55059, 60898, 63640, 66587,
                                66996, 68196, 69993, 71687, 72158, 74646, 79445, 79627, 80008, 84051, 84902, 86955,
                                100288, 104801, 108947, 113240, 116627, 134673, 138438, 139033, 146563, 158477,
                                160206, 167881, 187227, 206547, 230473, 246658, 278742, 301609, 311339, 338398,
                                353012, 386499, 403689, 410646, 414281, 417538, 460133, 470948, 513373, 525132,
                                581633, 597307, 611419, 626716, 660016, 718698, 732265, 810796, 857667, 862607,
                                907215, 912458, 925389, 928419, 937722, 941259, 978115, 1007968, 1102759, 1147784,
                                1224829, 1292692, 1295634, 1394140, 1428994, 1443422, 1462177, 1623339, 1812188,
                                1921096, 1988534, 5021418, 5165214, 5370897, 5442722, 5457895, 5562209, 5578384,
                                6011743, 6049259, 6077112, 8071720, 20000327, 20102689, 30122085, 40006166, 50053860,
                                50063410, 60005481, 60165673, 70045322, 70073053, 70135370, 80148352, 100114915,
                                100230030, 100353533, 200056067, 300011386, 300209110, 604008334, 607019120,
                                1500025248, 3400023078, 4000013736, 4000777499, 7700002618, 7800007565,
                                9700004227, 10000028868, 10300050158, 9800000449, 9800000498, 9800000836, 9800000921,
                                10400014951, 10500007843, 11300023666, 6910061811,
                                15200018922, 15600003500, 15600012487, 17500041880, 20400010121, 22100055616,
                                21200008314, 22100103391, 23810007571, 27300027439,
                                31300020857, 35400006758, 36600005743, 41500005500, 37500009179,
                                49900000460, 98000129416, 106000135895, 109500111601, 134500015630,
                                153500118638, 160500012349, 161000041961, 171500037631, 171800022689,
                                192500056014, 192000028369};

// Seeds whose shows with end fades (the second form) once found a fault.
// 600007301: an after_playlist switch went with the fade out of an item before the playlist's last,
//   which ends the playlist there (its end noted, its next playlist following).
// 600049370: a stack's leader fading out at its own end passed its fade on to a clip with an armed
//   after switch: faded out, the clip took the switch with it.
// 600010967: the same fade passed on to a clip layer its operator had paused alone ran on a running
//   clock and took the clip out of its pause.
// 601038532, 601020383: a clip fading with its leader's long end fade outlasted the leader, which
//   ended (or was taken for another stack's clip) with a shorter fade; these two seeds are the test.
// 602061125 (the tester's model): a late frame carried a layer through a chain an after request
//   started, up to an item that fades out at its own end, where the chain stops.
// 602031609: a stack paused as its leader's end fade began: the fade, passed on to a clip layer
//   before the pause landed there, came after it and ran the clip on.
// 500234315 (also on time): a paused clip layer resumed as its leader's playlist came back as the next
//   playlist of another stack that had held the leader's layer (see 100114915 above).
// 3200025054 (the tester's model): a chain an after request started on an empty layer came in fading
//   from nothing, so the next frame showed no current play, and ended at an item that fades out at its
//   own end within the late frame after it.
// 700018882 (also on time): an after request on a clip fading out with its leader's end fade was
//   armed for the clip's picture end; the clip's pass ends only with the fade, and the next round's
//   clip, due before then, took the layer and the request with it.
// 3600146817 (also on time): a clip held past its own end while its leader stood paused alone was
//   let go as another stack's clip took the leader's layer; it ended at its own end, seconds back, and
//   the chain an after request started from there was over before a frame showed it.
// 3010090309 (the tester's model): a pause asked on a stack's clip that faded out at its own end just
//   before the pause's moment, within a late frame, found the layer stopped; the next round's clip runs.
// 28600012628: an after request asked in a late frame on a clip layer dark between rounds waited
//   behind the next round's clip and was armed as that clip faded out at its end; the fade's end
//   was forgotten as the layer stopped, so the switch took over at the tick's moment, that of the
//   round after, whose clip replaced it unseen. On time it shows from the fade's end to that round.
// 33600005956: a paused stack's clip layer, taken from it by a client's play, emptied as that play
//   ended within a late frame that had skipped its hand-over; the stack passed its pause on to the
//   empty layer, and it landed on the next playlist started there in the same tick.
// 7700002618, 10000028868: as in the first form (see kFoundSeeds).
// 7700002618, 10300050158: as in the first form (see kFoundSeeds).
// 10400014951: as in the first form (see kFoundSeeds).
// 11300023666: as in the first form (see kFoundSeeds).
// 15200018922, 15600003500, 15600012487: as in the first form (see kFoundSeeds).
// 17500041880: as in the first form (see kFoundSeeds).
// 20400010121, 21200008314: as in the first form (see kFoundSeeds).
// 23810007571: as in the first form (see kFoundSeeds).
// 37500009179: as in the first form (see kFoundSeeds).
// 35000037270 (the tester's model): an after request asked in a late frame on a layer whose resume
//   that frame's tick ran was carried out back at the clip's end inside it, and its playlist, short
//   and ending at an item that fades out at its own end, was over in the same tick; on time it showed
//   until that end. The frame ended before the request's own moment.
// 46900007248: an after request asked on a stack's clip in a late frame that brought the clip's round,
//   waiting a command lead behind that round's clip, was not yet armed when the leader's end fade
//   began in the next frame: the fade, passed on to the clip, ran past the stack's end, and a late
//   frame over both ends let it take the switch with the clip. On time the switch, asked first, took
//   the fade's place and showed from the stack's end.
// 37800000000 (also on time): a stack's clip fading out over its whole pass with its leader's end fade
//   carried that fade on over the next round's clip, which came in inside it, as over a round of a
//   playlist the fade ended: the new clip went dark with the old one, and an after request asked
//   before the stack took the layer, armed over it as its leader was paused alone, went with it.
// 46900001338: the same fade carried on over the next round's clip, which took with it an after request
//   asked after the playlist on that layer.
// 49900000460: as in the first form (see kFoundSeeds).
// 134500015630: as in the first form (see kFoundSeeds).
// 161000041961: as in the first form (see kFoundSeeds).
// 52000004544: a late frame over a hand-over's moment found a chain's playlist fading out at its own
//   end and started it there whole, as another playlist's next one: the fade, taken to end the
//   playlist for good, went on over the new pass and ended it, with an after request armed there.
// 171800022689: as in the first form (see kFoundSeeds).
// 192000028369: as in the first form (see kFoundSeeds).
// 993000041542 (also on time, unseen there): a chain asked with a fade after a looping playlist whose
//   stack's endless leader ran its last round was timed by the leader's own loop, which ends past the
//   round: its fade never ran, the chain cut in 0.3 s into its short first item at the round's end, and
//   a late frame over that end found it over before any frame showed it.
const std::vector<uint64_t> kFoundEndFadeSeeds = {600007301, 600049370, 600010967, 601038532, 601020383,
                                                  602061125, 602031609, 500234315, 700018882, 3200025054,
                                                  3600146817, 3010090309, 7700002618, 10000028868, 10300050158,
                                                  10400014951, 11300023666,
                                                  15200018922, 15600003500, 15600012487, 17500041880,
                                                  20400010121, 21200008314, 23810007571, 28600012628,
                                                  33600005956, 37500009179, 35000037270, 46900007248,
                                                  37800000000, 46900001338, 49900000460, 52000004544,
                                                  134500015630, 161000041961, 171800022689, 993000041542,
                                                  // the model: an after request behind a chain played just
                                                  // before it was taken to follow the clip shown as asked
                                                  194500060844, 192000028369};

// With one playlist at a time:
// 1787, 2569: a clip layer paused alone, on which its leader's next playlist waits (handed over), lost
//   its pause when one at a time ended the leader's layer: that stop of the show's own course, passed
//   on to the clip, ended it as the operator's stop of the leader would, also when passed on before
//   the pause landed, and the waiting playlist came in.
// 1013, 1941, 3025 (the tester's model): a playlist the layers started ended, on the other layers, a
//   play asked before it, an after request carried out at once there or still armed there, and a
//   paused layer, which runs again to fade out.
// 9823, 1868: with no command lead, a play asked on a layer that one at a time was to end at a moment
//   a late frame carried the layers past landed at once, and the end, still queued, came after it.
// 1108, 3900110962: a clip its stack let go kept its full picture until a fade one at a time had
//   queued for a later moment (the next playlist's start on another layer) instead of fading out then.
// 6928, 26414: an after switch asked over a playlist that was to hand over took the hand-over's
//   place, but the stop one at a time had queued with that hand-over still ended what the switch began.
// 3900649031, 3900639864, 3900642502: the ends one at a time queued for a hand-over (a fade to black
//   of the handing layer, a stop of another) stayed when the hand-over was taken back, by an after
//   switch over the handing playlist or by a pause before its end, and took the after switch with them.
// 3900513898, 20173, 30273: an after request asked once one at a time had queued ahead the fade or
//   stop ending its layer for the next playlist's start went with that end instead of following it.
// 23413, 3900630454, 4100010018: a playlist found ended started again as its own next one, and one at a
//   time, reading the layers as the tick left them, stopped the after switch carried out as the
//   playlist's own clip ended with it, as if that switch had stood there at the moment it started.
// 3900600277 (also on time), 3900612331: a clip fading out as its leader left the stack was held up
//   by the slower fade one at a time began on it soon after (the next playlist fading in elsewhere): a
//   second fade to black went on from the darkness reached and ran past the first one's end.
// 3900614405, 15882 (also on time), 3900506009: the operator paused a playlist after its hand-over was
//   queued ahead; the pause held the hand-over back, but the end one at a time had queued with it for
//   the next playlist's start still came, and a paused layer (the playlist itself, or its stack's clip)
//   ran again to fade out for a playlist that did not come; in a late frame also when the pause landed
//   inside the tick, before that end.
// 7263, 3900616302 (the tester's model): a layer paused after a hand-over elsewhere had queued its end
//   for the next playlist's start was ended then, its fade to black on a running clock.
// 3010071473, 5000026985, 5100017605, 5100065112: one at a time ended a paused leader (its fade to
//   black or stop) for a hand-over to its paused clip layer, and the leader passed that on as a resume:
//   the clip ran again.
// 5100062524: an after request asked on a stack's clip layer once the fade to black one at a time had
//   queued for its leader was passed on to it ahead went with that fade instead of following it.
// 3010071374, 5000043150 (the tester's model, also on time): an after request on a stack's clip layer,
//   carried out as the clip ended with its playlist, was ended in the same tick by that playlist starting
//   again as its own next one: the stop one at a time places after what was asked before it.
// 3010044738, 5100028375 (the tester's model): a playlist with a stack began (a hand-over, an after switch)
//   at the very moment another ended, whose next playlist ended it again in that tick; its round was logged.
// 6400026870: a clip its stack let go held its last picture until the fade one at a time had queued
//   on its leader's layer for the next playlist's start, passed on ahead, its leader long gone.
// 3110074627, 5000033108: the same, found in another sweep (the leader's playlist ended with its stack).
// 5100062869: a pause of a playlist whose next playlist's stack had its clip queued ahead on the same
//   layer did not take the hand-over back (the queued clip counted as a clip the layer plays).
// 6000060369: a late frame's tick carried out a scheduled after switch for the playlist's own next one
//   on the layer its end had left empty; the next playlist was taken as started and ended no other layer.
// 6200032583: a play over the playlist that hands over, still in its lead as the hand-over was queued,
//   left the hand-over and one at a time's fade for it standing: the fade ran the layer, paused since.
// 6000073935: an after-clip request in a late frame, asked once the next item was fading in, was taken
//   for one over the item before: the leader's stack never came, and its clip replaced a play and went.
// 6300209414: a playlist found ended in a late tick started its next one, which ended a layer for the
//   clip a later play had given it in that tick, and the after request armed there, not what stood then.
// 6300055644 (the tester's model): a short chain holding a stack played out whole inside a late frame.
// 6000211933: a late tick queued a hand-over that a playlist's end earlier in it, one at a time, had kept off.
// 7900010420: in a late tick, an after switch over a chain's pass was carried out after the moment a
//   playlist started again as its own next one; one at a time judged the layer by the pass's playlist,
//   not the chain it played, and stopped what the switch began.
// 9100029347, 9400006886, 9600033836: the same, found by sweeps before it was mended.
// 9300029600: a play of the next playlist before its hand-over came took the hand-over's play, but
//   left the fade one at a time had queued for it: that fade ran the clip layer, paused since.
// 9500008501: the same, where the tick went on from that next playlist in the same frame: what the
//   switch began was shown in no frame.
// 10000028868, 10400014951: as in the first form (see kFoundSeeds).
// 9900007821, 9900006538, 9600017250 (the tester's model): a play (or an after request) came in within a
//   late frame, and a next playlist begun in the tick gone on from an end ended its layer one at a time
//   in the same tick, as on time: no frame showed it.
// 10200024169, 10200030153, 10200043962: a looping playlist whose one round is no longer than the fade
//   into its first member, begun within a late frame that found the round over: the next pass began
//   where that one did, was taken for its round, and the layer stood in it for good.
// 6900539444 (the tester's model): a pause asked in a late frame landed after a hand-over's next
//   playlist came in, before the end one at a time had queued for that start on another layer: the
//   pause of the playlist that handed over, after the start, was taken to have held the hand-over back.
// 9500038826, 9500055129 (the tester's model): two starts of the layers logged in one tick, one of them
//   a next playlist found playing already (handed over before), the playlist an after request's layer
//   showed (or its stack's clip): taken together, that one kept the layer from the other start's end,
//   which took the request with it.
// 11200036119 (the tester's model): an after request asked after a hand-over had queued ahead one at a
//   time's stop of its layer, before the next playlist's start: the stop took it, as on time, but the
//   start was logged in the tick that queued it, before the request, so nothing ended its promise.
// 10500007843: as in the first form (see kFoundSeeds).
// 11200008994 (the tester's model): a hand-over to a playlist, queued before the client's play of it
//   landed on that layer, waits there; as any queued play it holds the stack's rounds until it comes
//   in, on time too, but was taken for the next round queued ahead.
// 11300023666: as in the first form (see kFoundSeeds).
// 12100030117 (the tester's model): as 9900007821, where the play, taken in at a late frame's end, was
//   due (that moment and the lead) a rounding's breadth after the next frame: the layer rightly landed it
//   in the tick after, which the tester took for one that frame should have shown.
// 9420036970: a late frame carried a chain over its last round's end, a looping playlist of one stack:
//   the layer, leaving the stack, went on from that playlist's start as if it played alone, for good.
// 13100019578 (the tester's model): a stack's clip took the layer of a playlist whose hand-over was
//   queued; the operator then paused that layer, and one at a time's fade of another paused layer, for
//   the next playlist's start, ran it on to its end, as on time. The pause was taken to have held the
//   hand-over back, though the playlist that handed over had already left the layer it paused.
// 6910061811: as in the first form (see kFoundSeeds); 9420021818, 9420096897: the same, found one at a
//   time only.
// 6900520144: as 7900010420, the switch asked in the late frame, after the playlist started again.
// 9420018814 (the tester's model): as 9500038826.
// 9400063037: an after request on an empty layer, asked in a late frame in whose tick two playlists
//   ended and their next ones began (one of them on that layer), was neither carried out nor pending.
// 9600030472 (also on time, and in every form): an after request for a chain, asked in a looping
//   playlist's last stack round while that round still faded in, was taken to follow the next pass,
//   whose fade was reckoned from the round's end alone: the round ended into that pass, whose rounds
//   waited behind a hand-over another layer had queued for the layer, and the hand-over's play took
//   the switch with it.
// 13300000107, 13300001451: one at a time faded a stack's layers to black for a next playlist's start;
//   the stack's next round, coming in during the fade, restarted them at full light, and the stack
//   played on beside the playlist started.
// 15200018922, 15600003500, 15600012487: as in the first form (see kFoundSeeds).
// 17500041880: as in the first form (see kFoundSeeds).
// 16100017824 (the tester's model): a playlist ended with its next playlist playing already on that
//   layer, as a client's play of a chain beginning with it landed in the same frame, after the end: no
//   playlist was started, though the end was logged with its next one.
// 16100027050: the layers handed over to a playlist whose stack took, for its clip, a layer where an
//   after request waited, asked before the hand-over was decided: the request held the layer against
//   the clip as against a stack played before it, and one at a time, leaving that layer to the clip,
//   left its playlist playing beside the one started.
// 16100031173 (the tester's model): one at a time faded a stack's layers for a hand-over; an after
//   request on the leader asked since brought the stack back, with its clip under the same name, which
//   was taken for the clip played before the start.
// 17000003136: a stack's clip took a handing layer at the very moment its playlist ran out: the
//   hand-over stayed, but the ends queued for its start, landing a command lead later, were taken back.
// 17000005883: two hand-overs queued ahead; the later one's ends, decided as it was queued, saw the
//   earlier one's layer empty, and left the playlist that one began playing beside it.
// 17100014811: the client stopped a playlist before its end, once it had queued its hand-over to the
//   next playlist on its own layer: that hand-over stayed and started the next playlist, whose ends,
//   taken back with the hand-over, were gone.
// 18000003221: an after request over a playlist whose hand-over had begun, asked while the ends queued
//   for that start were on their way, took those ends back as if the hand-over were still to come.
// 18000006747 (the tester's model): the schedule's after switch to the next playlist, armed over the
//   handing one, took the hand-over back and brought that playlist itself at the same moment; the
//   tester took it for the layers' start.
// 18300025774: an after switch the client asked over a playlist whose hand-over had just begun, within
//   the command lead of it, took back the ends one at a time had queued for that start on the other
//   layers, and they played on beside the playlist started.
// 17100018311, 18000028852: an after request asked on a layer once a hand-over had begun a playlist
//   whose stack was to take that layer for its clip: the later request held the layer against the
//   clip, and one at a time, having left the layer to the clip, ended nothing there: the playlist the
//   request follows played on beside the one started. Without a stack the start ends it and the
//   request follows; so now with one.
// 17100034450: as 17100014811. 17100043063: as 16100027050.
// 18100031964: as 13300000107, where the stack's next round, queued while the fade ran, was due just
//   after it ended, in the frame that took in that end: it started the stack again on the layers the
//   fade had left dark.
// 18100039645: a hand-over was decided while a layer played a chain, which one at a time leaves be;
//   an after request asked there before that, to a playlist, came in before the start's moment and
//   was taken for the chain: it played on beside the playlist started.
// 17700012717 (the tester's model): as 11200036119, where one at a time had queued, for the same start,
//   the stop of the playlist that handed over on its own layer: that stop, the hand-over's own end, was
//   taken for one that held the hand-over back.
// 18400004949: the operator paused a playlist that handed over, landing after the next one's
//   moment but before the ends one at a time queued for that start: the hand-over stayed, the ends
//   were taken back, and another layer played on beside the playlist started. So in 18210000296.
// 18210003687 (the tester's model): a stack's clip that a chain's playlist leads came in before a
//   hand-over's moment; the chain plays on, and its clip goes with it.
// 18200021063: a playlist that was its own next one ran out a few milliseconds before a hand-over's
//   start, in the same frame: the end queued for that start landed on the layer left empty, and the
//   tick, going on, started the playlist again for its moment before, beside the one handed over to.
// 18210000296: a pause of the handing layer landed just after the hand-over's start: the playlist
//   handed over to came in, but the ends queued for that start, landing a command lead later, went
//   with the pause as though it held the hand-over.
// 18400004949: as 18210000296, the handing layer paused alone, its stack's clip left playing.
// 18300031958: a stack playing for ever, faded out by one at a time for a hand-over, queued its next
//   round while the fade ran: due once the layer was dark, it started the stack again.
// 18400051550 (the tester's model): a next playlist's stack took clip layers the operator had paused
//   before its start; its clips, held back there, were let go as its only round ended before the
//   resume, and the pause held the layers as they stood, the ended playlist's clips, until the resume.
// 19300103710: a pause landing on a playlist just after its hand-over, in the tick that carried the
//   hand-over out, took back the ends queued for that start as if the pause had held it back.
// 20400010121, 22100055616: as in the first form (see kFoundSeeds).
// 20200011849: a looping playlist's stack had queued its next pass's clip on a layer the client then
//   played a playlist with a stack on; that clip, due seconds later, held the playlist's rounds off
//   until it was withdrawn, and its end, found then, was dated back past what the layers had seen.
// 20200006861, 19300005019: a late frame skipped the frames where a hand-over was due to be decided,
//   and in it the client asked a play on an empty layer, landing before the start's moment; the late
//   tick, deciding it only then, took that play for one asked before and ended it with the start, so
//   the request answered ok never showed. On time the start was decided first, and the play stays.
// 20410032752: a pause of the handing layer landing at the moment its hand-over was queued for left
//   that start and the ends queued for it; the next playlist came in and one at a time ran the paused
//   layer on.
// 21200008314: as in the first form (see kFoundSeeds).
// 20420004755 (the tester's model): an after request asked on an empty layer waited behind a stack's
//   clip due there; a late frame's tick brought the clip, armed the request on it and then ended both
//   for a next playlist's start, as on time, where a frame showed the clip before that start.
// 17700009027: the reverse of 17000005883: a hand-over decided ahead, then another queued later whose
//   start came in before the first one's moment; the first one's ends, decided without it, left that
//   playlist playing beside the one started. So in 21200013926 and 21200045746.
// 22100103391: as in the first form (see kFoundSeeds).
// 20300003817 (also on time): a hand-over queued in the tick its playlist's stack gave its clips out
//   found the clip layers still empty and ended nothing there; the leader's fade that reached the
//   clip instead was held by a pause of the clip layer alone, asked before the start, and the clip
//   stood on beside the playlist started.
// 20410014612, 20410034551: an after switch (the schedule's, the client's) on a paused clip layer,
//   asked once its leader's hand-over to another layer was queued, took back the end one at a time
//   queued there for that start, as if the hand-over were withdrawn: the clip stood paused beside the
//   playlist handed over to.
// 23400008801 (the tester's model): a late frame asked an after request on a clip layer paused with
//   the rest, its resume queued inside that frame; the tick ran the resume, the clip (its leader
//   restarted elsewhere in the playlist) faded out and the request took over at its end, back before
//   its own moment, and the stack's next round took the layer again, as on time, where the request
//   showed for a moment before that round.
// 23600013841 (also on time): as 18100039645, where the schedule's play, set before the hand-over was
//   decided, waited in the chain's layer's queue and came in before the start's moment.
// 23700052065: a hand-over's stack took a layer for its clip a few milliseconds before that layer's
//   own stack's next round, queued ahead; one frame found both due, and the round came in over the
//   clip: the layer played on beside the playlist handed over to.
// 24010018651: an after request on a clip layer the client had played over held the layer against
//   the clip of its stack's next round, and one at a time took that round for a start of its
//   playlist: it ended the layer, and the request with it.
// 24110072903 (the tester's model): a late frame asked an after request on an empty layer before its
//   tick queued a hand-over there; carried out at once, the request was replaced by the next playlist
//   as its playlist ended, and that short one ended too before the request was first checked.
// 24300017850: an after switch the client asked on a stack's leader waited behind the stack's next
//   round; one at a time's stop for a hand-over took that round away and left the switch, which came
//   in on the emptied layer and played beside the playlists started after.
// 25100061214 (the tester's model): an after request on an empty layer, a play at once, came in with
//   a fade to black queued behind it for a start and went with it inside one late frame; on time it
//   showed until that fade.
// 25200042580 (also on time): a stack let a paused clip go under a pending after request; one at a
//   time's end later ran the layer again, and the request came in dated back to the let-go moment: its
//   short playlist was over at once, and its next playlist, dated before a start, played beside it.
// 26100007108 (on time too, at other moments): every layer paused, the leader's layer resumed
//   alone; the stack's next round came in between that resume's ask and its landing, and the resume
//   then landing was passed on to the paused clip layer as a turn of the leader.
// 26100200175: a late tick decided a next playlist's start, whose stop of a layer took the client's
//   after switch waiting there as one asked before that start, though it was asked in the late frame
//   after the start's moment (a regression of the mend for 24300017850).
// 27700004543 (the tester's model, also on time): a stack's clip layer, paused, was run again by a
//   hand-over's start to fade out with its leader; the operator paused it in that fade and resumed it
//   later, and the fade ran its rest after the resume, past the time the check gave the end.
// 27700015811: a playlist handed over during its stack's last round to one whose stack takes the same
//   clip layer, where the operator had played over the round's clip and asked an after request before
//   the hand-over. Both stacks' clips were set against the first stack's leader's play: the request,
//   asked after that, held the layer against the new stack's clip too, and one at a time, having left
//   the layer to that clip, ended nothing there.
// 28500013774 (the tester's model): a late frame asked an after request and then a pause on a layer
//   that showed a stack's clip; its tick let the clip go and queued a hand-over's play there, all before
//   the two landed. The request, on the empty layer, waited behind that play, and the pause found the
//   layer stopped, as on time with the two asked at that frame; the waiting arming was taken for a start.
// 27900061777: the schedule's after switch took over a clip with a fade; while it faded in, a
//   hand-over began a playlist whose stack took that layer for its clip. Decided after the switch
//   took over, the stack was the later, but the switch held the layer against its clip for the rest
//   of the fade, and one at a time, having left the layer to the clip, ended nothing there.
// 27700052942: a hand-over to a playlist was decided in the tick its leader left its stack, before
//   the stack let the clip go; the client's after switch on that clip came in then, before the start,
//   and was spared as the starting playlist's own clip: it played on beside the playlist started.
// 28700015053: as 18100039645, with the after request crossfading in: it began before the start's
//   moment, though the chain's pass it followed ran on past it, and was taken for the chain.
// 29100041919: an after switch on a stack's clip layer brought a playlist whose own stack took the
//   layer below; a late frame then carried the first stack's next round onto both layers and the
//   stack pause the operator asked just before it. The layer below, taken back by the running leader,
//   was resumed as if that leader had turned: the pause its former leader passed on was taken for its.
// 28100171248: every layer paused at the very end of a stack's round, as long as its first member's
//   fade in; one at a time's fade for a hand-over ran the layer again, the round was over at once,
//   and the item after the stack came in as a play of its own at full light: the fade was lost.
// 31700023227 (the tester's model, also on time): a chain's playlist's stack gave its clip out before
//   a hand-over's moment; the client's after request, asked long before, then took the chain's layer
//   with a crossfade timed to end with the stack's last round. The round ran out under the fade and
//   its clip with it, as 18210003687's: the leader's new play did not make that clip a playlist's.
// 31600053500: the handing playlist's item faded in over the frames where, on time, its hand-over
//   was first found (none is while an item fades in); a late frame over that fade's end decided it
//   only in its tick, with a play the client asked just before then on an empty layer, and took the
//   start for one decided right after the frame before: the play, taken for the later command, played
//   on beside the playlist started.
// 32000009251: a late frame carried the layers over the whole fade one at a time gave a stack's leader
//   for a hand-over to its clip layer; on time the stack's rounds in that fade took the layer again from
//   the playlist handed over to, which never ran out, but the late tick found the leader stopped and ran
//   none: that playlist ran out and its next one took the layer where an after switch had come in.
// 31800058603 (the tester's model): as 18100039645, where the after request over the chain came in
//   within a late frame, before the start's moment, and the fade one at a time queued for it then ended
//   it in the same frame: on time a frame shows it fading out; it was taken for one neither carried out
//   nor pending. 32100097076 (the tester's model) is the same, asked after the chain's clip.
// 31700129331: as 24300017850, where one at a time faded the stack's leader to black instead of
//   stopping it: the client's after request, waiting behind the stack's next round, was left by the
//   fade and came in on the dark layer, beside the next playlist the layers started later.
// 33100028901 (on time too, with the pause asked just before the start): a stack's clip came in
//   on a layer one at a time had found empty as it queued a hand-over's ends; its operator paused it
//   alone before the start, which stopped its leader. The leader's stop passed on was held by the
//   pause as if the playlist started waited on that layer, and the clip stood paused beside it.
// 32100120971: a late frame moved a hand-over's decision past the moment the schedule set an after
//   switch on a stack's clip layer for just before that start. Its switch was taken as asked at its
//   moment, after the decision, and the end aimed at the clip it replaced took the switch's stack's
//   next round, begun after the start's moment, for a pass begun since: it played on beside the start.
// 33300006587 (the tester's model): an after request on an empty layer waited behind a hand-over's
//   play there; a late frame brought that playlist in, armed the request on it, and a next playlist
//   decided after the request started in the same tick and ended both, as on time a frame later.
//   Only the clip the layers bring was taken to carry such a request away, not their playlist.
// 35700019291 (on time too): as 24300024744, with a hand-over the layers queued before the start was
//   decided bringing a playlist over the handing one's layer: the end, aimed at the playlist it
//   replaced, took its stack's next round, begun just after the start's moment, for a pass begun since.
// 35900007874: a late frame brought an after request on a layer whose clip ended (under the switch's
//   fade) in its tick, before the tick found a playlist's end whose next one ends that layer, at a moment
//   before the request was asked. On time the layer stood empty then and the switch came in at once;
//   the stop, aimed at the pass the switch followed, ended the switch's playlist and its stack's clip.
// 35700142705 (also on time): a playlist handed over ahead faded in until its handing playlist's end,
//   and its own hand-over, found only then, began the next one at once in the tick that found that
//   end; that one's stack took the first one's layer for a clip. The end, seeing the layer as the
//   coordination left it, started its next playlist again there: it played on beside the start.
// 37500009179: as in the first form (see kFoundSeeds).
// 46000010509 (the tester's model): the reverse of 20200006861: a late frame skipped the frame where a
//   hand-over was first due, and the client asked a play on an empty layer just before that moment, in
//   the same late frame. The tick took in the play and then decided the start, with nothing to tell
//   which came first on time; it took the play for the later command, and it played on beside the start
//   (on time the start, decided a frame after the ask, ended it).
// 47500047385: a late frame brought a stack's clip onto a layer and the client's after request there,
//   which waited behind the clip's play and landed a command lead later; the stack let the clip go in
//   the frame before it landed and faded it out, and a second late frame over that fade took the
//   switch with the clip. On time, asked before the clip came, it took over as the stack let it go.
// 48800013215 (also on time): the client's play over a stack's clip, still fading in over it, and an
//   after switch asked there once (or in the very tick) a hand-over was decided whose stack takes that
//   layer: the switch held the layer against the new clip, and the play, taken for the clip fading
//   out, or found before that clip was ever queued, was not ended at the start; it played on beside it.
// 48100004006 (the tester's model, on time): a playlist that is its own next one ran out after a
//   hand-over's moment, before the stop queued for that start landed, and began again: the later start,
//   it played on (ending the one handed over to on its own output), but was held for one run since it
//   first began. The player, in a frame finding that end before the stop landed, stopped it.
// 49900000460: as in the first form (see kFoundSeeds).
// 52600159524 (on time): a playlist that is its own next one, leading a stack, ran out between two
//   frames; the client asked an after switch on its clip layer (played over by P0) after that moment,
//   taken in by the frame that found the end: the switch held the layer against the new pass's clip,
//   and one at a time, having left the layer to the clip, ended nothing there, as for 17100018311 with
//   a start found only once its moment had passed.
// 128000075354 (the tester's model, on time too): layer 1 stood paused in P0 as P4 handed over to P2,
//   whose stack's clip the pause held back there; P2 then handed over to P4, fading in, and P4's start
//   faded layer 1 out, running P0 again for the fade. That fade is P4's end of the layer, not P0
//   left playing beside P2.
// 137000030769 (the tester's model): S3's stack led on layer 3 with its clips on layers 2 and 1; P2 took
//   layer 2 from the clip, P0 was asked after the clip on layer 1, and a late frame from 4.15 to 4.80 s
//   took in S3's next round at 4.2 s, taking layer 2 back, and a stop of layer 2 with its stack at
//   4.70 s. The stop acts on the layers as they stand at its moment, its stack's two clips, as on
//   time; the request on layer 1 goes with it. The model listed the layers as the frame before left
//   them, layer 2 alone.
// 171800022689: as in the first form (see kFoundSeeds).
// 192000028369: as in the first form (see kFoundSeeds).
// 188000036830 (also on time, unseen there only because the switch came in soon): P1 on layer 1 was
//   to hand over to P5 on layer 3 at 9.30 s, whose stack takes layer 2 for its clip; P4 on layer 3
//   had its own stack's clip queued on layer 2 for 10.5 s. P2, asked after P3's looping clip on layer
//   2 at 9.16 s, held the layer against P5's clip, but P4's clip, due after the switch and gone with
//   P4 at P5's start, was taken for a clip still to come: nothing ended P3, which played on beside P5
//   until its pass ended at 10.4 s. P3 now ends at P5's start and P2 comes in after it.
// 207000057406 (also on time): P0 asked after P2's stack clip on layer 2 at 5.83 s; P2's last round
//   ended at 6.622 s within the frame to 6.6305 s, the moment P1, asked there at 6.57 s, landed on
//   layer 2. The tick stepped to just past the round's end, P0 came in and logged its S0 round, and P1
//   replaced it in the same tick, so no frame showed P0. The step now leaves the switch to a client's
//   play of the clip layer landing by the frame's moment, as it did to a client's stop.
const std::vector<uint64_t> kFoundOneAtATimeSeeds = {1787, 2569, 1013, 1941, 3025,
                                                     9823, 1868,
                                                     1108, 3900110962,
                                                     6928, 26414,
                                                     3900649031, 3900639864, 3900642502,
                                                     3900513898, 20173, 30273,
                                                     23413, 3900630454, 4100010018,
                                                     3900600277, 3900612331,
                                                     3900614405, 15882, 3900506009,
                                                     7263, 3900616302,
                                                     3010071473, 5000026985, 5100017605, 5100065112,
                                                     5100062524, 3010071374, 5000043150,
                                                     3010044738, 5100028375, 6400026870,
                                                     3110074627, 5000033108, 5100062869,
                                                     6000060369,
                                                     6200032583,
                                                     6300209414, 6300055644, 6000211933,
                                                     7900010420, 6000073935, 9300029600, 9500008501,
                                                     9100029347, 9400006886, 9600033836, 10000028868, 9900007821,
                                                     9900006538, 9600017250, 10200024169, 10200030153, 10200043962,
                                                     10400014951, 6900539444, 9500038826, 9500055129, 11200036119,
                                                     10500007843, 11200008994, 11300023666, 12100030117, 9420036970,
                                                     13100019578,
                                                     6910061811, 9420021818, 9420096897, 6900520144, 9420018814,
                                                     9400063037, 9600030472,
                                                     13300000107, 13300001451,
                                                     15200018922, 15600003500, 15600012487, 17500041880, 16100017824,
                                                     16100027050, 16100031173, 17000003136, 17000005883, 17100014811,
                                                     // an after request asked once a hand-over was queued
                                                     // held its stack's clip off: nothing ended that layer
                                                     // a scheduled switch due on an empty layer before a
                                                     // hand-over's start was not ended by it
                                                     18000003221, 18000006747, 18300025774, 17100018311, 18000028852,
                                                     17100034450, 17100043063, 18100031964, 18100039645,
                                                     17700012717, 18210003687, 18400004949, 18210000296, 18200021063,
                                                     18200002708, 18300031958, 18400051550, 19300103710,
                                                     20400010121, 20200011849, 20200006861, 19300005019, 20410032752,
                                                     22100055616, 21200008314, 20420004755, 17700009027,
                                                     21200013926, 21200045746, 22100103391, 20300003817, 20410014612,
                                                     20410034551, 23400008801, 23600013841, 23700052065, 24010018651,
                                                     24110072903, 24300017850, 25100061214,
                                                     // a pause of every layer held a stack's next round;
                                                     // an end one at a time queued for it as for a start
                                                     // ran a paused layer again (a round is no start now)
                                                     23710013797,
                                                     // the schedule's play, set before a start was decided,
                                                     // came in over a playlist by its moment: the end aimed
                                                     // at the playlist it replaced spared its next clip
                                                     24300024744, 24300258949, 25200042580, 26100007108, 26100200175,
                                                     27700004543, 27700015811, 28500013774, 27900061777, 27700052942,
                                                     28700015053, 29100041919, 28100171248, 31700023227, 31600053500,
                                                     32000009251, 31800058603, 32100097076, 31700129331, 33100028901,
                                                     32100120971, 33900024776, 33300006587, 35700019291, 33500024452,
                                                     35900007874, 35700142705, 37500009179, 46000010509, 47500047385,
                                                     48800013215, 48100004006, 49900000460,
                                                     // one at a time's fade ran on a clip when its stack let it
                                                     // go: a switch armed on it before the start came in there
                                                     // instead of going with the fade
                                                     52500054260,
                                                     // a stop of every layer and an after request asked just
                                                     // after it in one late frame, on a paused layer: the
                                                     // stop, placed at its moment less the lead, took it along
                                                     53600004972,
                                                     // a self-next stack found past its moment left a
                                                     // layer held against its clip playing
                                                     52600159524,
                                                     // a clip layer paused alone, its clip come in after
                                                     // a hand-over was queued ahead, held its leader's
                                                     // fade and stood beside the start
                                                     52500260811,
                                                     // a client's play taken for a start of the layers
                                                     // found past its moment: its ends, queued again,
                                                     // took an after request asked in the same frame
                                                     55500036039, 55000002052, 55500028319, 55000016885,
                                                     55500056331,
                                                     // a playlist ran out a hair before the one it goes
                                                     // on to, in one frame: started again, that one's new
                                                     // pass came with the next of the run still playing,
                                                     // and its stack's clip played beside that next
                                                     60500058240,
                                                     // two hand-overs in one frame: the later one's
                                                     // start ended the first one's next, which that
                                                     // playlist's end then started again beside it
                                                     64500025309,
                                                     // an after request asked at the very moment the
                                                     // schedule began a stack over its layer: with no
                                                     // lead the stop that made room took it along
                                                     64500007120,
                                                     // an after request asked with a pause of its
                                                     // layer as a start there ended the playlist: the
                                                     // stop found the layer paused and took it along
                                                     67500009751,
                                                     // a pause landing just after a playlist ran out in
                                                     // a late frame found the layer empty: the next
                                                     // playlist began unpaused
                                                     73000039471,
                                                     // a start found late ended a layer an after
                                                     // request held against its clip again every tick:
                                                     // that end, on the layer paused in its fade, ran it
                                                     67500060414,
                                                     // two playlists ran out in one frame, each its
                                                     // own next: the later one's start took the layer
                                                     // the earlier left for empty, and its new pass,
                                                     // still queued, came in beside it
                                                     65000027328,
                                                     // a hand-over's stack took the layer of a stack
                                                     // whose clip came in after it was queued: paused,
                                                     // the clip its stack let go stood beside it
                                                     71000005770,
                                                     // two playlists ran out in one frame: the first
                                                     // one's start ended the other's next, playing since
                                                     // before, and that end started it again beside it
                                                     70000024554,
                                                     // (the tester's model) a stack's playlist ran out
                                                     // as its own next within the lead of another's
                                                     // start: its clips, come in with that later start,
                                                     // were taken for the pass before
                                                     78000085429,
                                                     // a clip layer paused with its stack, faded out for
                                                     // a start whose own stack took its paused leader's
                                                     // layer: the leader's pause, passed on again, held
                                                     // the fade, and the clip stood beside the start
                                                     85000017551,
                                                     // every layer paused and a leader stopped alone in
                                                     // one late frame: the stop, passed on ahead of the
                                                     // pause's landing, ended the clip the pause was to
                                                     // hold, and the after request armed on it
                                                     85000024817,
                                                     // (on time) an after request holding a start's clip
                                                     // layer, landing between frames: the fade ending its
                                                     // playlist for that start, dated by the tick that
                                                     // queued it, not by the start's decision, took it
                                                     90000138203,
                                                     // a hand-over to a stack's clip layer, decided for
                                                     // the frame's moment after a playlist that is its
                                                     // own next ran out in it: the next's start looked
                                                     // only at plays still queued, and the hand-over's
                                                     // had come in with the clips; the later start
                                                     // left the new pass playing beside it
                                                     88000283432,
                                                     // (the tester's model) a stop of every layer with no
                                                     // lead brings in the hand-over due on a layer by its
                                                     // moment before it ends it: that pass's round was
                                                     // taken for one of no playlist there
                                                     99000048286,
                                                     // a late frame found a scheduled start whose clip
                                                     // an after request, waiting behind a round, held
                                                     // off: the start's end was asked only as that
                                                     // request was armed, after a pause asked with it
                                                     // had landed, and its fade ran the paused layer
                                                     88000551108,
                                                     // a late frame paused a layer before its clip's
                                                     // let-go, due earlier, was found: the switch armed
                                                     // on it began, after the resume, over the pause
                                                     98000277423,
                                                     // a round of the pass an after switch brought in
                                                     // before a start's moment, queued between that
                                                     // moment and the end's landing a lead later, was
                                                     // spared as a later start
                                                     98000282199,
                                                     // as in the first form (see kFoundSeeds)
                                                     98000129416, 106000135895, 109500111601,
                                                     // per output: a clip a layer's pause held back was
                                                     // taken for what that layer showed at a start on one
                                                     // output, and the whole paused layer faded to black,
                                                     // the after request waiting there with it
                                                     105000061673,
                                                     // a late frame took in an after request a hair
                                                     // before a start's moment, holding its clip layer:
                                                     // the fade ending the layer's playlist, found past
                                                     // that moment, counted as asked at it and took the
                                                     // request with it
                                                     105000073556,
                                                     // (on time too) a start's end aimed at a hand-over
                                                     // the pause held back on a layer paused in a chain
                                                     // ran the chain out and let that playlist in, and
                                                     // the after request waiting behind it went
                                                     103000273167,
                                                     // an after request waiting behind a stack's clip
                                                     // that went with its leader, seen as nothing when a
                                                     // hand-over was queued, came in as the stack let the
                                                     // clip go before the start's moment and played on
                                                     107500037064,
                                                     // a pause landing at a frame's very moment, just
                                                     // after a stack's leader ran out in it: the tick did
                                                     // not step past that end first, so the pause held the
                                                     // clip its leader had let go, and the leader's new
                                                     // pass, handed over to, resumed it
                                                     109000285903,
                                                     // a late frame carried out an after request at the
                                                     // clip's let-go before it was asked, and a next
                                                     // playlist begun there after that let-go, before
                                                     // the asking, replaced it
                                                     108000136583, 108000166588,
                                                     // (the tester's model) a hand-over decided in a late
                                                     // frame came in on its layer a hair before every
                                                     // layer's stop, asked in that frame, landed in the
                                                     // same tick: the round the pass began was taken for
                                                     // one of no playlist there
                                                     120000082312,
                                                     // two playlists ran out at one moment, one handing
                                                     // over ahead, the other going on to a playlist that
                                                     // start's end took off at that moment: started again
                                                     109000565273,
                                                     // as 88000551108, with the start's next round queued
                                                     // ahead on the held layer: the request, waiting for
                                                     // its lead alone, left that round the layer, so the
                                                     // end came only once it was armed, after the pause
                                                     127500069344,
                                                     // (the tester's model) a layer paused under a start's
                                                     // stack, which the pause held off it, faded out by a
                                                     // later start's end run on a running clock
                                                     128000075354,
                                                     // a late frame's step took a looping chain into a
                                                     // stack's last round before its end was known, and
                                                     // the chain's next playlist, fading in over that end
                                                     // before the frame's moment, came only a frame later
                                                     128000341740,
                                                     // the schedule's stack took a layer for its clip in a
                                                     // late tick just before that layer's playlist went on
                                                     // into its own stack: still asked, that stack's clip
                                                     // came in over a play below and went at once
                                                     128000279371,
                                                     // as in the first form (see kFoundSeeds)
                                                     134500015630,
                                                     // (the tester's model) a late frame took in a stack's
                                                     // next round, taking a layer back for its clip, and a
                                                     // stop of that layer with its stack: the stop reached
                                                     // the stack's other clip layer, and the after request
                                                     // there went with it, as on time
                                                     137000030769,
                                                     // a stack's clip, dated back to where its round began
                                                     // as its leader's fade in held it, took the layer of a
                                                     // hand-over that had begun, and took back its ends
                                                     131900002901,
                                                     // (on time) a stack's round queued ahead on a layer
                                                     // playing another playlist, its leader stopped just
                                                     // before a hand-over to that leader's playlist was
                                                     // decided: the clip never came, yet the layer was
                                                     // spared as the start's own and played on beside it
                                                     131900051823,
                                                     // the schedule's after switch on an empty layer waited
                                                     // behind a hand-over there that the operator then took
                                                     // back; a start decided since took the layer for empty,
                                                     // and the switch, coming in before its moment, played
                                                     // on beside it
                                                     137000199346, 148000105963,
                                                     // (the tester's model) a stop one playlist at a time
                                                     // queued on a layer handing over, for another start,
                                                     // was taken for one that holds its hand-over back, so
                                                     // the request the hand-over's end took went unexplained
                                                     141000080621,
                                                     // a late frame decided two hand-overs, the later start
                                                     // first: the earlier one's playlist, which a pause held
                                                     // back on its layer, was taken to stand there at the
                                                     // later start, and that start's end for it ended the
                                                     // paused layer on another output, the after request
                                                     // asked there going with it
                                                     142000107820,
                                                     // (on time too) the schedule's after switch, set
                                                     // before a hand-over was decided and due after it,
                                                     // held the start's clip layer as the later request,
                                                     // faded in before the start and played on beside it
                                                     148000045211,
                                                     // (the tester's model) two late frames: a pause asked
                                                     // before a playlist ran out landed after its end, on
                                                     // a stopped layer, with the end on outputs queued for
                                                     // the next playlist's start taken for what starts it
                                                     145500000013,
                                                     // a late frame with a stack's leader played again and
                                                     // an after request on a clip layer: the tick's step to
                                                     // before a round skipped (another switch waiting behind
                                                     // it) took that round back and armed the request there,
                                                     // before its asking, so it went with the old pass
                                                     134000014979,
                                                     // a late frame found a stack's round come in on a
                                                     // higher layer before its clip was given out, and a
                                                     // playlist on the clip layer about to run out: it
                                                     // handed over there, and the clip never came
                                                     140000028243,
                                                     // a late frame over a stack's last round and the
                                                     // next pass kept the schedule's after switch armed
                                                     // over the clip, to come a round later
                                                     148000130554, 155000099341,
                                                     // the model: a late frame's tick carried an after
                                                     // request out back at its clip's end, and a start in
                                                     // that tick ended it, as on time
                                                     144000046984,
                                                     // the model: an after switch armed on a clip layer
                                                     // came in at its stack's end and logged its round, and
                                                     // a client's stop landing later in the frame ended it
                                                     156000020628,
                                                     // the model: a play replaced by a round whose leader
                                                     // a switch of the schedule then played again from an
                                                     // item leading no stack, all in one late frame: the
                                                     // clip went with the round, and the layer stood empty
                                                     162500072279, 171800022689,
                                                     // a late frame over a leader's fade out of its stack
                                                     // gave the let-go clip a fresh fade; a pause landing on
                                                     // it was then dropped as let go before it
                                                     176000059850,
                                                     // two hand-overs one late tick decided went in the layers'
                                                     // order: the later one's end aimed at a switch the earlier
                                                     // one's playlist held back took that playlist, and the switch
                                                     193000021345, 192000028369,
                                                     // the model: the schedule's switch, due between a play's
                                                     // asking and landing, faded in over that play's whole pass
                                                     196500100068,
                                                     // an after request held a hand-over's clip layer, and
                                                     // a clip the replaced playlist's stack queued there for
                                                     // later kept one at a time from ending that layer
                                                     188000036830,
                                                     // a client's play of a round's clip layer, landing with
                                                     // the frame past the round's end, left the switch armed
                                                     // there to start for a moment and log its round
                                                     207000057406};

// Seeds whose shows with groups played by their members (the fourth form) once found a fault.
// 4000066396 (the tester's model): the next group began two members in one tick, the higher one's stack
//   took the lower member's layer for its clip, and the lower member's round was timed first.
// 4000308346, 4000325676 (the tester's model): a group whose last member ended after a play on the
//   layer of one of its members looped (or went on to its next group) and started that member there.
// 4000105960: a layer paused with its stack, taken out of the pause by another stack's leader for its
//   clip, had its own playlist brought back by the next group in the same step, and passed the resume
//   on to its paused clip layer.
// 4000375954 (the tester's model): a hand-over began a playlist with a stack on a layer, and another
//   playlist's hand-over held back behind it came in later in that tick; the first one's round was logged.
// 4000317958 (the tester's model): a clip fading to black as its leader left the stack reached black
//   before a pause landed within a late frame; the pause found the layer stopped.
// 7700002618: as in the first form (see kFoundSeeds).
// 7800007565, 10000028868: as in the first form.
// 7800007565, 10300050158: as in the first form.
// 10400014951: as in the first form.
// 6500001040 (the tester's model): an after request was carried out as its playlist ended, and the next
//   group the layers started as a member ended before it replaced it on its layer in the same tick,
//   which went on from that end: no frame showed it.
// 6500006165 (the tester's model): a playlist with a stack began at the moment a group's last member
//   ended, and the next group, begun in the same tick gone on from that end, replaced it; its round was
//   logged. 9500014015 (the tester's model): the same where that moment was the frame before's very
//   own, which still showed what went before.
// 9600007159: as 9700004227 in the first form.
// 9310011045: a hand-over the pause held on its layer came in at the resume at its moment on the show's
//   time, before where the layer's clock stood: the playlist ran through its first items into a stack
//   round in that tick, and the layer went on past it to the group it had replaced.
// 9900008451 (the tester's model): a play on a layer whose clip a next playlist's stack took, begun as a
//   group's last member ended, and the group going round again in the tick gone on from that end replaced
//   that playlist: its clip went with it, and the layer showed nothing.
// 10000026770 (the tester's model): a group's member ended by itself just after a play came in on its
//   next playlist's layer, in a late frame that held no hand-over before that end, and its next
//   playlist replaced the play (on time the hand-over did); the line logging that end names the group
//   before the next playlist.
// 10500007843: as in the first form (see kFoundSeeds).
// 11300023666, 6910061811: as in the first form (see kFoundSeeds).
// 15200018922, 15600003500: as in the first form (see kFoundSeeds).
// 11300023666, 6910061811, 17500041880: as in the first form (see kFoundSeeds).
// 20400010121, 21200008314: as in the first form (see kFoundSeeds).
// 23810007571: as in the first form (see kFoundSeeds).
// 24000002334 (the tester's model): an after request asked in a late frame was carried out by its tick
//   at the clip's end inside it, before the request's own moment, and the group looping as its last
//   member ended replaced it in the same tick; on time it showed for a frame or two before that.
// 24500034374 (also on time): every layer paused, the schedule's switch to another playlist on a
//   stack's leader was passed on to its clip layer as the leader's resume: the clip its stack let go
//   ran and ended, and an after switch waiting on it came in, with no resume asked of that layer.
// 27300006435: the group's member on a layer above took a stack's leader layer for its clip just
//   before that stack's next round; a late tick still let the round's clip in on the layer below,
//   over the other member the group played there, and ended it with the stack the leader had left.
// 27400026295: a late tick handed over to a playlist whose stack's only round it found over, and the
//   layer left the stack; the group, looping as its last member ended, started that playlist again at
//   that very moment: taken for the round left, the stack entered anew never ended its round.
// 47100004341 (the tester's model): a late frame's tick carried out an after switch at its fade's start,
//   the group looping as its last member ended replaced it with a short member, and that one ended by
//   itself in the same tick: the layer stood empty, as on time.
// 74500014672: a stack's pause landed on the moment of the frame that found its leader's end, as its
//   looping group started it again and it handed over to the clip layer's own playlist: that playlist
//   came in paused, the new pass's clip held for the resume. The client's play of the leader's layer,
//   out of the stack, was passed on to that layer as its leader's resume, and the layer ran.
// 127500072101 (the tester's model): a pause asked as a group's member ran out landed on its stopped
//   layer, and the group, looping as its last member ended, played the member there again, running, as
//   on time; a late frame took in all three, and the member's end, logged with its group, was not
//   taken for the end that left the layer stopped.
// 138500006839: a pause of a stack's leader with its stack, asked as its clip layer showed the clip,
//   landed there once an after switch asked earlier had followed the clip; the leader, resumed alone,
//   went on to its next round, and that round, asking the layer for its clip again, passed the
//   running leader on to it as a resume.
// 135500025248: a late tick ran past a group member's end, where the member handed over to its next
//   playlist and the looping group played the member again: the next playlist ran on into its stack's
//   round, whose clip took the layer below from an after request carried out there, and went again
//   as the group's play came in at the end, leaving that layer empty.
// 139500004665: a group's member asked after the clip while the next item faded in over a short one
//   followed the item after that one too, whose fade was reckoned from before the asking: its moment
//   fell past a stack's clip queued on the layer ahead, which took the layer and the request with it.
// 157000026690 (the tester's model): a looping group's member ran out within a late frame, a hair
//   before a stop of every layer asked in that frame landed; the group went on at that end, its member
//   on another layer logged its stack's round, and the stop ended it, as on time (so 159000188455).
// 159000311766: the late tick's first step to a looping group member's end, there for a member that
//   hands over to its next playlist, was taken for one with no next playlist too: the group went on
//   ahead of the clip an after request on a clip layer waited for, and the new round's clip took the
//   layer and the request with it.
// 159000146604 (the tester's model): a looping group's member ran out and handed over to its next
//   playlist, whose stack logged its round; the group, going on at that same end, played its member
//   on that layer at once in its place.
// 145500063553: a play of a stack's leader and an after request on its clip layer, asked after it, in
//   one late frame: the tick first stepped to just before a round it had skipped, whose clip the
//   request waited behind, and armed the request there, before it was asked; the new pass's clip then
//   took the layer at the play's moment and the request went with it.
// 161000041961: as in the first form (see kFoundSeeds).
// 171800022689: as in the first form (see kFoundSeeds).
// 167800089866: an after request asked on a clip layer in a late frame that ran past the let-go of a
//   looping group member's clip: it was carried out back at the let-go, and the member's next pass's
//   hand-over to that layer, decided in the same tick, came over it and it was lost. On time the
//   hand-over's fade began before the asking and the request waited behind it, then behind the next
//   pass's clip; it now does so in the late frame too.
// 192000028369: as in the first form (see kFoundSeeds).
// 189000070955 (the tester's model): an after request over a clip its looping stack had let go, asked
//   just before the stack's next pass and landing in the frame that began it, came in at once as a
//   play and the pass's round, found at that moment, took the layer, as a frame earlier; no frame
//   showed the request, and the model found it neither carried out nor pending.
const std::vector<uint64_t> kFoundGroupSeeds = {4000066396, 4000308346, 4000325676, 4000105960, 4000375954,
                                                 4000317958, 7700002618, 7800007565, 6500001040, 6500006165,
                                                 9500014015, 9310011045, 9600007159, 10000028868, 9900008451,
                                                 10000026770, 10300050158, 10400014951, 10500007843, 11300023666,
                                                 6910061811,
                                                 15200018922, 15600003500, 17500041880, 20400010121, 21200008314,
                                                 23810007571, 24000002334, 24500034374, 27300006435,
                                                 27400026295, 47100004341, 74500014672, 127500072101,
                                                 133500021317, 138500006839,
                                                 135500025248,
                                                 139500004665,
                                                 145500063553, 157000026690, 159000188455, 159000146604,
                                                 159000311766, 161000168956, 161000041961, 171800022689, 167800089866,
                                                 172000059942, 181000101105, 192000028369, 189000070955};

// Seeds whose faults are found and not mended yet, passed over (and named) until they are.
const std::vector<uint64_t> kOpenFaults = {};

bool open_fault(uint64_t seed) {
  for (uint64_t open : kOpenFaults)
    if (open == seed) {
      std::printf("seed %llu passed over: a fault found and not mended yet\n", static_cast<unsigned long long>(seed));
      return true;
    }
  return false;
}

TEST(RandomShows, FoundSeedsStayMended) {
  for (uint64_t seed : kFoundSeeds) EXPECT_EQ(run_seed(seed), "") << "seed " << seed;
  for (uint64_t seed : kFoundEndFadeSeeds)
    EXPECT_EQ(run_seed(seed, nullptr, PlanForm::end_fades), "") << "seed " << seed << " with end fades";
  for (uint64_t seed : kFoundOneAtATimeSeeds)
    EXPECT_EQ(run_seed(seed, nullptr, PlanForm::one_at_a_time), "") << "seed " << seed << " one at a time";
  for (uint64_t seed : kFoundGroupSeeds)
    EXPECT_EQ(run_seed(seed, nullptr, PlanForm::groups), "") << "seed " << seed << " with groups";
}

// NUVRA_SHOW_FORM=1 runs (or prints) the seeds' shows with end fades only, 2 with one playlist at a
// time only, 3 with groups played by their members only, 0 the first form only.
std::vector<PlanForm> forms_asked() {
  const char* asked = std::getenv("NUVRA_SHOW_FORM");
  if (!asked) return {PlanForm::first, PlanForm::end_fades, PlanForm::one_at_a_time, PlanForm::groups};
  const int form = std::atoi(asked);
  return {form == 1   ? PlanForm::end_fades
          : form == 2 ? PlanForm::one_at_a_time
          : form == 3 ? PlanForm::groups
                      : PlanForm::first};
}

const char* form_name(PlanForm form) {
  return form == PlanForm::end_fades       ? " with end fades"
         : form == PlanForm::one_at_a_time ? " one at a time"
         : form == PlanForm::groups        ? " with groups"
                                           : "";
}

TEST(RandomShows, ManyShowsKeepWhatTheOperatorReliesOn) {
  const char* asked = std::getenv("NUVRA_SHOWS_SECONDS");
  const double seconds = asked ? std::atof(asked) : 0.0;
  const auto start = std::chrono::steady_clock::now();
  int faults = 0;
  // SWEEP_START sweeps fresh seeds from there instead of the range swept before.
  const char* from = std::getenv("SWEEP_START");
  uint64_t seed = from ? std::strtoull(from, nullptr, 10) : 1000;
  for (int shows = 0;; ++shows, ++seed) {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 ? spent > seconds : shows >= 300) {
      std::printf("%d shows, %d faults\n", shows, faults);
      break;
    }
    if (open_fault(seed)) continue;
    // Each seed in every form: the first keeps the range swept before, the others add end fades or
    // one playlist at a time to the same show, or play its group by its members, so a fault of one of
    // them alone points at what it adds.
    for (PlanForm form : forms_asked()) {
      const std::string fault = run_seed(seed, nullptr, form);
      if (fault.empty()) continue;
      ++faults;
      ADD_FAILURE() << "seed " << seed << form_name(form) << ": " << fault;
    }
    if (faults >= 10) break;
  }
}

// An after request asked in the frame before the layers queue a play on its layer, or in the frame
// after, leaves what plays from then on unchanged: the layers' own plays neither lose it nor win
// over it depending on which came first.
TEST(RandomShows, ARequestMovedAFrameAcrossAPlayTheLayersQueuedChangesNothingAfter) {
  int compared = 0;
  for (uint64_t seed = 3000; seed < 3600; ++seed) {
    if (open_fault(seed)) continue;
    const ShowPlan plan = make_plan(seed);
    ShowRecord base;
    run_show(plan, nullptr, &base);
    // Named copies, not structured bindings: clang 14 refuses a lambda that captures a binding.
    for (const std::pair<size_t, int>& queued : base.queued_by_layers) {
      const size_t frame = queued.first;
      const int layer = queued.second;
      // A run stops at its first fault, so what it recorded may end before the plan's frames.
      if (frame + 2 >= base.shown.size() || frame + 2 >= base.passes.size()) break;
      if (frame == 0) continue;
      // Both requests must find the same pass of the same item, so only the queued play lies between.
      if (plan.frames[frame + 1] - plan.frames[frame] > 0.02 || base.shown[frame - 1] != base.shown[frame] ||
          base.shown[frame] != base.shown[frame + 1])
        continue;
      // A pass of the same item that ends in the frame asked is another pass: an after request ends
      // the pass it finds, so the two requests would rightly end different passes.
      if (base.passes[frame - 1] != base.passes[frame]) continue;
      // A client's command between the two moments comes after the one request and before the
      // other: the later request wins, so the two may rightly go on differently.
      if (std::any_of(plan.commands.begin(), plan.commands.end(), [&plan, f = frame](const Planned& c) {
            return c.at > plan.frames[f] && c.at <= plan.frames[f + 1];
          }))
        continue;
      Rng r(seed);
      for (When when : {When::after_clip, When::after_playlist}) {
        std::vector<std::string> seen[2];
        const std::string target = plan.playlists[static_cast<size_t>(r.below(static_cast<int>(plan.playlists.size())))];
        for (int later = 0; later < 2; ++later) {
          ShowPlan moved = plan;
          Planned ask;
          ask.at = plan.frames[frame + static_cast<size_t>(later)];
          ask.target = PlayTarget{TargetKind::playlist, target, ""};
          ask.when = when;
          ask.layer = layer;
          auto at = std::upper_bound(moved.commands.begin(), moved.commands.end(), ask,
                                     [](const Planned& a, const Planned& b) { return a.at < b.at; });
          moved.commands.insert(at, ask);
          ShowRecord run;
          run_show(moved, nullptr, &run);
          // What plays, in order: a frame's difference in when it changes is not what is compared.
          for (size_t i = frame + 2; i < run.shown.size(); ++i)
            if (seen[later].empty() || seen[later].back() != run.shown[i]) seen[later].push_back(run.shown[i]);
        }
        ++compared;
        for (size_t i = 0; i < seen[0].size() && i < seen[1].size(); ++i)
          if (seen[0][i] != seen[1][i]) {
            ADD_FAILURE() << "seed " << seed << ", layer " << layer << ", when " << static_cast<int>(when)
                          << ", frame " << frame << ", change " << i << ": " << seen[0][i] << " | " << seen[1][i];
            break;
          }
      }
      break;  // one moment a show
    }
  }
  EXPECT_GT(compared, 150);
}

// One playlist at a time: A, played over the clip of S's stack on layer 1 after K's start, stands
// paused there as K hands over to S again; S's stack takes layer 1 for its clip, which the pause
// holds back, so the pause keeps A there as it stood. S then hands over to K, fading in: K's start
// ends layer 1, its fade to black running A again. A fades out with K's start, not as one left
// playing beside S.
TEST(RandomShows, ALayerPausedUnderAStartsStackGoesWithALaterStartThatFadesItOut) {
  ShowPlan plan;
  plan.program = R"({"rev": 1, "one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"long": {"path": "long.png", "duration": 10}, "one": {"path": "one.png", "duration": 1},
              "short": {"path": "short.png", "duration": 0.6}},
    "playlists": [{"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
      {"id": "S", "layer": 2, "next": "K", "items": [{"id": "s0", "media": "short", "group": "G"},
        {"id": "s1", "media": "short", "group": "G"}], "stacks": [{"id": "G", "after": "shortest", "loops": 1}]},
      {"id": "K", "layer": 3, "next": "S", "transition": {"type": "fade", "ms": 300},
        "items": [{"id": "k", "media": "one"}]}]})";
  plan.outputs = {"A", "B"};
  for (double lead : {0.0, 0.05}) {
    plan.lead = lead;
    plan.frames.clear();
    for (int f = 0; f < 300; ++f) plan.frames.push_back(f / 60.0);
    Planned play_k, play_a, pause, resume;
    play_k.target = PlayTarget{TargetKind::playlist, "K", ""};
    play_a.at = 1.4;
    play_a.target = PlayTarget{TargetKind::playlist, "A", ""};
    pause.kind = Planned::Kind::pause;
    pause.at = 1.9;
    resume.kind = Planned::Kind::resume;
    resume.at = 2.5;
    resume.layer = 3;
    plan.commands = {play_k, play_a, pause, resume};
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << "lead " << lead << "\n" << trace;
  }
}

// NUVRA_SHOW_SEED=N prints the show of seed N, frame by frame, to look into a fault.
TEST(RandomShows, PrintsOneShowWhenAsked) {
  const char* asked = std::getenv("NUVRA_SHOW_SEED");
  if (!asked) return;
  const uint64_t seed = std::strtoull(asked, nullptr, 10);
  const PlanForm form = forms_asked().front();
  const ShowPlan plan = make_plan(seed, form);
  std::printf("%s\nlead %f\n", plan.program.c_str(), plan.lead);
  for (const Planned& c : plan.commands)
    std::printf("at %f: kind %d target %s when %d fade %d layer %d alone %d%s%s\n", c.at, static_cast<int>(c.kind),
                c.target.id.c_str(), static_cast<int>(c.when), c.fade, c.layer, c.alone,
                c.group.empty() ? "" : " group ", c.group.c_str());
  std::string trace;
  const std::string fault = run_seed(seed, &trace, form);
  std::printf("%s\nfault: %s\n", trace.c_str(), fault.c_str());
}

// `count` frames at 60 Hz but those after `late_from` and before `late_to`: one late frame (none when equal).
std::vector<double> frames_late_between(int count, double late_from, double late_to) {
  std::vector<double> frames;
  for (int f = 0; f < count; ++f)
    if (const double t = f / 60.0; t <= late_from || t >= late_to) frames.push_back(t);
  return frames;
}

// A pause asked as a group's member runs out lands, a command lead later, on its stopped layer: it holds
// nothing the group brings there as it goes on when its last member ends. So when one late frame takes
// in the member's end, the pause's moment and the group going on, and no frame showed the layer stopped.
TEST(RandomShows, APauseLandingAfterAGroupMemberRanOutHoldsNotWhatTheGroupBringsLater) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the end, the pause and the group going on", 1.22, 1.6}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"a": {"path": "a.png", "duration": 1.4}, "b": {"path": "b.png", "duration": 1.2}},
"playlists": [{"id": "P0", "layer": 2, "items": [{"id": "P0i0", "media": "a"}]},
{"id": "P2", "layer": 4, "items": [{"id": "P2i0", "media": "b"}]}],
"groups": [{"id": "G", "playlists": ["P0", "P2"], "loop": true}]})";
    plan.lead = 0.05;
    for (const char* member : {"P0", "P2"}) {
      Planned play;
      play.target = PlayTarget{TargetKind::playlist, member, ""};
      play.group = "G";
      plan.commands.push_back(play);
    }
    // P2 runs out at 1.25 s, the pause asked in the frame before lands at 1.267 s, P0 ends at 1.45 s.
    Planned pause;
    pause.kind = Planned::Kind::pause;
    pause.at = 73 / 60.0;
    pause.layer = 4;
    plan.commands.push_back(pause);
    plan.frames = frames_late_between(180, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
  }
}

// A pause asked as A runs out, handing over to B on another layer, lands a command lead later on
// A's layer, left stopped: it holds nothing that starts there afterwards, the schedule's switch set
// before it or B handing back to A. So when one late frame takes in A's end, the pause's moment and
// that start, and no frame showed the layer stopped.
TEST(RandomShows, APauseLandingAfterAHandOverToAnotherLayerHoldsNothingLater) {
  struct Row {
    const char* what;
    bool hands_back;  // B hands over to A again, where the schedule plays A there otherwise
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"the schedule's switch, on time", false, 0.0, 0.0},
                      {"the schedule's switch, a late frame over A's end, the pause and the switch", false, 1.0, 1.3},
                      {"B handing back, on time", true, 0.0, 0.0},
                      {"B handing back, a late frame over A's end, the pause and B's end", true, 1.0, 1.6}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = std::string(R"({"rev": 1, "media": {"a": {"path": "a.png", "duration": 0.98},
"b": {"path": "b.png", "duration": 0.4}},
"playlists": [{"id": "A", "layer": 1, "next": "B", "items": [{"id": "a", "media": "a"}]},
{"id": "B", "layer": 2, )") + (row.hands_back ? R"("next": "A", )" : "") + R"("items": [{"id": "b", "media": "b"}]}]})";
    plan.lead = 0.05;
    // A runs out at 1.03 s, the pause asked in the frame at 1.0 s lands at 1.05 s, the schedule's
    // switch comes at 1.1 s, B runs out at 1.43 s.
    Planned play, pause;
    play.target = PlayTarget{TargetKind::playlist, "A", ""};
    plan.commands.push_back(play);
    if (!row.hands_back) {
      Planned again;
      again.kind = Planned::Kind::schedule;
      again.at = 0.6;
      again.target = PlayTarget{TargetKind::playlist, "A", ""};
      again.when = When::after_playlist;
      plan.commands.push_back(again);
    }
    pause.kind = Planned::Kind::pause;
    pause.at = 1.0;
    pause.layer = 1;
    plan.commands.push_back(pause);
    plan.frames = frames_late_between(150, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
  }
}

// S's stack takes layers 2 and 1 for its clips; Q, played on layer 2, replaces the clip there until
// the next round takes the layer back. A, asked after the clip on layer 1, then a stop of layer 2 with
// its stack once that round has begun: the stop reaches layer 1 too, and the request goes with it.
// So when one late frame takes in the round and the stop: the stop lands on the layers as they stand
// at its moment, not as the frame before left them.
TEST(RandomShows, AStopInALateFrameReachesTheClipLayersOfARoundBegunBeforeIt) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the round and the stop", 0.9, 1.6}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 10}},
"playlists": [{"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
{"id": "Q", "layer": 2, "items": [{"id": "q", "media": "long"}]},
{"id": "S", "layer": 3, "loop": true, "items": [{"id": "s0", "media": "one", "group": "G"},
  {"id": "s1", "media": "one", "group": "G"}, {"id": "s2", "media": "one", "group": "G"}],
  "stacks": [{"id": "G", "after": "shortest", "loops": 0}]}]})";
    Planned play_s, play_q, after, stop;
    play_s.target = PlayTarget{TargetKind::playlist, "S", ""};
    play_q.at = 0.3;
    play_q.target = PlayTarget{TargetKind::playlist, "Q", ""};
    after.at = 0.5;
    after.target = PlayTarget{TargetKind::playlist, "A", ""};
    after.when = When::after_playlist;
    stop.kind = Planned::Kind::stop;
    stop.at = 1.5;
    stop.layer = 2;
    plan.commands = {play_s, play_q, after, stop};
    plan.frames = frames_late_between(150, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find("transport stop layer=2 -> 1,2"), std::string::npos) << row.what << "\n" << trace;
  }
}

// One playlist at a time. Chain C plays A on layer 1, which the rule leaves be, and W is asked after
// A's clip; H on layer 6 hands over to N on layer 2. F, played after that was decided, hands over to E
// on layer 1 before N's moment: E's start stops H, and W waits behind E and follows it. The layers keep
// H's hand-over, queued before E's start was known, so N still comes and its stop ends E, and W with it.
// So when one late frame takes in E's start, H's stop, N's start and the stop of layer 1: H's stop,
// still queued as the frame began, ends H for E's start and holds no hand-over back; it is no
// operator's stop of the playlist that hands over.
TEST(RandomShows, AnEndForAnotherStartOfThePlaylistThatHandsOverHoldsNotItsHandOverBack) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over both starts and their ends", 1.7, 2.3}};
  for (const double lead : {0.0, 0.05}) {
    for (const Row& row : rows) {
      ShowPlan plan;
      plan.program = R"({"rev": 1, "one_at_a_time": true, "one_at_a_time_per_output": false,
"media": {"long": {"path": "long.png", "duration": 30}, "two": {"path": "two.png", "duration": 2},
  "half": {"path": "half.png", "duration": 0.5}},
"playlists": [{"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
{"id": "W", "layer": 1, "items": [{"id": "w", "media": "long"}]},
{"id": "E", "layer": 1, "items": [{"id": "e", "media": "long"}]},
{"id": "N", "layer": 2, "items": [{"id": "n", "media": "long"}]},
{"id": "F", "layer": 4, "next": "E", "items": [{"id": "f", "media": "half"}]},
{"id": "H", "layer": 6, "next": "N", "items": [{"id": "h", "media": "two"}]}],
"chains": [{"id": "C", "playlists": ["A"]}]})";
      plan.lead = lead;
      Planned play_c, play_h, after, play_f;
      play_c.target = PlayTarget{TargetKind::chain, "C", ""};
      play_h.target = PlayTarget{TargetKind::playlist, "H", ""};
      after.at = 0.5;
      after.target = PlayTarget{TargetKind::playlist, "W", ""};
      after.when = When::after_clip;
      play_f.at = 1.3;
      play_f.target = PlayTarget{TargetKind::playlist, "F", ""};
      plan.commands = {play_c, play_h, after, play_f};
      plan.frames = frames_late_between(180, row.late_from, row.late_to);
      std::string trace;
      const std::string what = std::string(row.what) + ", lead " + std::to_string(lead);
      EXPECT_EQ(run_show(plan, &trace), "") << what << "\n" << trace;
      EXPECT_NE(trace.find("playlist F hands over to E"), std::string::npos) << what << "\n" << trace;
      EXPECT_NE(trace.find("1- 2N/n 4- 6- \n"), std::string::npos) << what << "\n" << trace;
    }
  }
}

// One playlist at a time per output: A on layer 1 hands over to B on layer 2 and back, both on output B.
// B runs out at 1.15 s, and A's start queues the end of layer 2 on that output for a command lead
// later. The pause of layer 2, asked before B's end but taken in by a frame late past it, lands after
// that end, with no frame between, on a layer that stands stopped: it holds nothing, and B, handed
// over to again by A, comes in running. The end on outputs queued there starts nothing.
TEST(RandomShows, APauseLandingOnALayerStoppedBeforeItsEndOnOutputsHoldsNothingLater) {
  struct Row {
    const char* what;
    double late_to;  // the frames after 1.0 s and before this are missed, and after the one at it those before 1.3 s
  };
  const Row rows[] = {{"on time", 0.0}, {"two late frames over B's end and the pause's moment", 1.18}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "one_at_a_time": true, "media": {"short": {"path": "short.png", "duration": 0.4},
"one": {"path": "one.png", "duration": 1}},
"playlists": [{"id": "A", "layer": 1, "next": "B", "targets": ["o:B"], "items": [{"id": "a", "media": "short"}]},
{"id": "B", "layer": 2, "next": "A", "targets": ["o:B"], "transition": {"type": "fade", "ms": 300},
  "items": [{"id": "b", "media": "one"}]}]})";
    plan.outputs = {"A", "B"};
    plan.lead = 0.05;
    Planned play, pause;
    play.target = PlayTarget{TargetKind::playlist, "A", ""};
    pause.kind = Planned::Kind::pause;
    pause.at = 1.05;
    pause.layer = 2;
    plan.commands = {play, pause};
    for (double t : frames_late_between(150, 1.0, row.late_to))
      if (row.late_to == 0.0 || t <= row.late_to + 0.01 || t >= 1.3) plan.frames.push_back(t);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
  }
}

// S's stack takes layers 2 and 1 for its clips in rounds of 1.2 s; B, asked on layer 1 before S was
// played, waits behind each round's clip there. S is played again and A asked after the clip on layer 2,
// both in one frame late over the next round: A, asked after that play, holds layer 2 against the
// new pass's clip and is carried out, though the tick first steps to just before the round it skipped.
TEST(RandomShows, AnAfterRequestAskedInALateFrameIsNotArmedWhereTheTickStepsBeforeIt) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the next round", 2.5, 3.1}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"short": {"path": "short.png", "duration": 0.4},
"long": {"path": "long.png", "duration": 10}},
"playlists": [{"id": "Q", "layer": 1, "items": [{"id": "q", "media": "long"}]},
{"id": "B", "layer": 1, "items": [{"id": "b", "media": "long"}]},
{"id": "A", "layer": 2, "items": [{"id": "a", "media": "long"}]},
{"id": "S", "layer": 3, "items": [{"id": "s0", "media": "long", "group": "G"}, {"id": "s1", "media": "short", "group": "G"},
  {"id": "s2", "media": "long", "group": "G"}], "stacks": [{"id": "G", "after": "seconds", "seconds": 1.2, "loops": 0}]}]})";
    Planned play_q, after_b, play_s, again_s, after_a;
    play_q.target = PlayTarget{TargetKind::playlist, "Q", ""};
    after_b.at = 0.2;
    after_b.target = PlayTarget{TargetKind::playlist, "B", ""};
    after_b.when = When::after_playlist;
    play_s.at = 0.4;
    play_s.target = PlayTarget{TargetKind::playlist, "S", ""};
    again_s = play_s;
    again_s.at = 2.6;
    after_a.at = 2.7;
    after_a.target = PlayTarget{TargetKind::playlist, "A", ""};
    after_a.when = When::after_clip;
    plan.commands = {play_q, after_b, play_s, again_s, after_a};
    plan.frames = frames_late_between(240, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find(" 2A/a "), std::string::npos) << row.what << ": A never came\n" << trace;
  }
}

// One playlist at a time. S's stack takes layer 2 for its clip for one round and lets it go as S ends at
// 0.85 s; H on layer 4, fading in until 0.95 s, decides its hand-over to S only then and runs out at
// 1.35 s, and S's start ends layer 2. A, asked after the clip on layer 2 just after S ended, follows it
// at once and goes with that end. So when one late frame takes in the request, S's end and the
// hand-over: its tick may carry A out back at the clip's end, before the request's own moment, and the
// start in that tick ends it unseen; the layer stands empty, as on time.
TEST(RandomShows, AnAfterRequestCarriedOutBackInALateFrameGoesWithTheStartThatEndsItsLayer) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the request, S's end and the hand-over", 0.8, 1.5}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "one_at_a_time": true, "one_at_a_time_per_output": false,
"media": {"short": {"path": "short.png", "duration": 0.4}, "long": {"path": "long.png", "duration": 10},
  "one": {"path": "one.png", "duration": 0.7}},
"playlists": [{"id": "A", "layer": 2, "items": [{"id": "a", "media": "long"}]},
{"id": "S", "layer": 3, "items": [{"id": "p", "media": "short"}, {"id": "s0", "media": "short", "group": "G"},
  {"id": "s1", "media": "long", "group": "G", "transition": {"type": "fade", "ms": 300}}],
  "stacks": [{"id": "G", "after": "shortest", "loops": 1}]},
{"id": "H", "layer": 4, "next": "S", "items": [{"id": "h", "media": "one", "transition": {"type": "fade", "ms": 300}}]}]})";
    plan.lead = 0.05;
    Planned play_s, play_h, after;
    play_s.target = PlayTarget{TargetKind::playlist, "S", ""};
    play_h.at = 0.6;
    play_h.target = PlayTarget{TargetKind::playlist, "H", ""};
    after.at = 0.87;
    after.target = PlayTarget{TargetKind::playlist, "A", ""};
    after.when = When::after_clip;
    plan.commands = {play_s, play_h, after};
    plan.frames = frames_late_between(120, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find("1.500000: 2- 3S/p 4- \n"), std::string::npos) << row.what << "\n" << trace;
  }
}

// The schedule's after switch due after a client's play was asked and before it lands (its command
// lead) is the later of the two: it waits for the clip the play brings and fades in over that clip's
// end. A late frame that first finds the play when that fade has begun finds the switch's playlist, as
// the on-time frames show the play first and then the switch.
TEST(RandomShows, AScheduledAfterSwitchDueWithinAPlaysLeadFollowsTheClipThePlayBrings) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame from the play's moment into the switch's fade", 1.09, 1.36}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"short": {"path": "short.png", "duration": 0.4},
"long": {"path": "long.png", "duration": 3}},
"playlists": [{"id": "A", "layer": 2, "items": [{"id": "a0", "media": "short"}, {"id": "a1", "media": "long"}]},
{"id": "B", "layer": 2, "items": [{"id": "b", "media": "long", "transition": {"type": "fade", "ms": 300}}]}]})";
    plan.lead = 0.05;
    Planned play_a, schedule_b, again_a;
    play_a.target = PlayTarget{TargetKind::playlist, "A", ""};
    // Due at 1.05 s, between the frame at 1.033 s that asks A again and that play's moment at 1.083 s.
    schedule_b.kind = Planned::Kind::schedule;
    schedule_b.at = 0.55;
    schedule_b.target = PlayTarget{TargetKind::playlist, "B", ""};
    schedule_b.when = When::after_clip;
    again_a = play_a;
    again_a.at = 1.02;
    plan.commands = {play_a, schedule_b, again_a};
    plan.frames = frames_late_between(120, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    // a0 again from 1.083 s, B fading in over its end from 1.183 s.
    EXPECT_NE(trace.find(" 2B/b "), std::string::npos) << row.what << ": B never came\n" << trace;
  }
}

TEST(RandomShows, TheSameSeedGivesTheSameShow) {
  for (uint64_t seed = 2000; seed < 2030; ++seed) {
    for (PlanForm form : {PlanForm::first, PlanForm::end_fades, PlanForm::one_at_a_time, PlanForm::groups}) {
      std::string a, b;
      run_seed(seed, &a, form);
      run_seed(seed, &b, form);
      EXPECT_EQ(a, b) << "seed " << seed << " form " << static_cast<int>(form);
    }
  }
}

// L plays l0, then its stack's round of l1 with l2 on layer 1; A is played on layer 1 before that round,
// which takes the layer for l2, and a switch of the schedule, set before A was asked, plays L again from
// l0 just after the round began: l2 goes with the stack its leader left and layer 1 stands empty, as on
// time, where A showed until the round. So when one late frame takes in A, the round and the switch.
TEST(RandomShows, APlayReplacedByARoundWhoseLeaderTheScheduleThenPlaysAgainIsNotLost) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the play, the round and the switch", 0.93, 1.2}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 10}},
"playlists": [{"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
{"id": "L", "layer": 2, "items": [{"id": "l0", "media": "one"}, {"id": "l1", "media": "one", "group": "G"},
  {"id": "l2", "media": "one", "group": "G"}], "stacks": [{"id": "G", "after": "longest", "loops": 1}]}]})";
    plan.lead = 0.05;
    Planned play_l, schedule, play_a;
    play_l.target = PlayTarget{TargetKind::playlist, "L", ""};
    schedule.kind = Planned::Kind::schedule;
    schedule.at = 0.6;  // due at 1.1 s, past the round at 1.05 s
    schedule.target = PlayTarget{TargetKind::playlist, "L", ""};
    play_a.at = 0.9;
    play_a.target = PlayTarget{TargetKind::playlist, "A", ""};
    plan.commands = {play_l, schedule, play_a};
    plan.frames = frames_late_between(120, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find("1.200000: 1- 2L/l0 \n"), std::string::npos) << row.what << "\n" << trace;
  }
}

// L on layer 2 gives its stack's clip l1 to layer 1 and hands over to P0 there as its round ends at
// 2.05 s. In one frame, the chain C (P0, then P1) is played and P1 asked after the clip on layer 1: the
// request follows C's p0, which lands before it, not l1 showing as it was asked. It comes in at p0's end,
// and L's hand-over replaces it, as it replaces any other show there. So when one late frame takes in
// both: no frame showed P1, and it was not lost.
TEST(RandomShows, AnAfterRequestBehindAChainPlayedJustBeforeItIsReplacedByAHandOverOverTheChain) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the request's start and the hand-over", 1.5, 2.2}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 10}},
"playlists": [{"id": "P0", "layer": 1, "items": [{"id": "p0", "media": "one"}]},
{"id": "P1", "layer": 1, "items": [{"id": "p1", "media": "long"}]},
{"id": "L", "layer": 2, "next": "P0", "items": [{"id": "l0", "media": "long", "group": "S"},
  {"id": "l1", "media": "long", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]}],
"chains": [{"id": "C", "playlists": ["P0", "P1"]}]})";
    plan.lead = 0.05;
    Planned play_l, play_c, after;
    play_l.target = PlayTarget{TargetKind::playlist, "L", ""};
    play_c.at = 0.49;
    play_c.target = PlayTarget{TargetKind::chain, "C", ""};
    after.at = 0.495;
    after.target = PlayTarget{TargetKind::playlist, "P1", ""};
    after.when = When::after_clip;
    plan.commands = {play_l, play_c, after};
    plan.frames = frames_late_between(180, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find("2.200000: 1P0/p0 2- \n"), std::string::npos) << row.what << "\n" << trace;
  }
}

// One playlist at a time on each of two outputs. L (layer 3, output A) gives its stack's clip to layer
// 2 and hands over to N (layer 4, output B) at 4.2 s; H (layer 5) hands over to M (layer 2, output B,
// looping) at 4.1 s; C is asked after L's playlist on layer 2. On time M's hand-over is decided first,
// comes in over the clip, and C waits behind M; N, starting on output B later, takes M off that output
// and leaves the layer and C's wait be. A late frame over both decisions must decide them in that
// order: deciding N's first, it found C due on layer 2 at L's end and ended the layer for N, M's play
// with it, and C was gone.
TEST(RandomShows, HandOversALateFrameDecidesTogetherGoInTheOrderOnTimeFramesDecideThem) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over both hand-overs' decisions", 3.0, 3.6}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "one_at_a_time": true, "media": {"one": {"path": "one.png", "duration": 1},
"long": {"path": "long.png", "duration": 10}, "l": {"path": "l.png", "duration": 4.15}, "h": {"path": "h.png", "duration": 4.05}},
"playlists": [{"id": "M", "layer": 2, "targets": ["o:B"], "items": [{"id": "m0", "media": "one", "group": "SM"},
  {"id": "m1", "media": "one", "group": "SM"}], "stacks": [{"id": "SM", "after": "seconds", "seconds": 0.7, "loops": 0}]},
{"id": "L", "layer": 3, "next": "N", "targets": ["o:A"], "items": [{"id": "l0", "media": "l", "group": "S"},
  {"id": "l1", "media": "long", "group": "S"}], "stacks": [{"id": "S", "after": "shortest", "loops": 1}]},
{"id": "N", "layer": 4, "targets": ["o:B"], "items": [{"id": "n0", "media": "long"}]},
{"id": "H", "layer": 5, "next": "M", "targets": ["o:A"], "items": [{"id": "h0", "media": "h"}]},
{"id": "Q", "layer": 6, "targets": ["o:A"], "items": [{"id": "q0", "media": "long"}]}],
"chains": [{"id": "C", "playlists": ["M", "Q"]}]})";
    plan.outputs = {"A", "B"};
    plan.lead = 0.05;
    Planned play_h, play_l, after;
    play_h.target = PlayTarget{TargetKind::playlist, "H", ""};
    play_l.at = 0.005;
    play_l.target = PlayTarget{TargetKind::playlist, "L", ""};
    after.at = 2.8;
    after.target = PlayTarget{TargetKind::chain, "C", ""};
    after.when = When::after_playlist;
    after.layer = 2;
    plan.commands = {play_h, play_l, after};
    plan.frames = frames_late_between(300, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    // M plays on, seen nowhere, with C waiting behind its stack.
    const size_t at = trace.find("4.500000: ");
    ASSERT_NE(at, std::string::npos) << row.what;
    EXPECT_NE(trace.substr(at, trace.find('\n', at) - at).find(" 2M/m"), std::string::npos) << row.what << "\n" << trace;
  }
}

}  // namespace

// P1 asked after the clip of P0's stack leader on layer 1 as the stack's last round fades into its
// playlist's next pass, and a switch of the schedule playing P3 on layer 2, whose stack takes layer 1
// for its clip half a second later: P1 follows that next pass, whose end lies past the clip, so it
// waits behind the clip. A late frame over the asking and the fade, which arms P1 before the layer
// has stepped into the next pass, must not reckon its moment from the ending round's end and let the
// clip take the layer and P1 with it.
TEST(RandomShows, AnAfterRequestFollowingAStacksNextPassWaitsBehindAClipQueuedBeforeThatPassEnds) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over the asking and the fade into the next pass", 0.92, 1.59}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"m0": {"path": "m0.png", "duration": 2.4}, "m1": {"path": "m1.png", "duration": 2.2},
"m2": {"path": "m2.png", "duration": 0.6}, "m3": {"path": "m3.png", "duration": 2}},
"playlists": [{"id": "P0", "layer": 1, "loop": true, "transition": {"type": "fade", "ms": 300}, "items": [
  {"id": "P0i0", "media": "m0", "loops": 2, "group": "S0"}, {"id": "P0i1", "media": "m2", "group": "S0"}],
  "stacks": [{"id": "S0", "after": "shortest", "seconds": 0.8, "loops": 2}]},
{"id": "P1", "layer": 1, "loop": true, "items": [{"id": "P1i0", "media": "m1"}]},
{"id": "P3", "layer": 2, "loop": true, "items": [{"id": "P3i0", "media": "m3", "group": "S3"},
  {"id": "P3i1", "media": "m1", "group": "S3"}], "stacks": [{"id": "S3", "after": "seconds", "seconds": 0.8, "loops": 3}]}]})";
    Planned play_p3, pause, play_p0, after, schedule;
    play_p3.target = PlayTarget{TargetKind::playlist, "P3", ""};
    pause.kind = Planned::Kind::pause;
    pause.at = 0.2;
    pause.layer = 2;
    pause.alone = true;
    play_p0.at = 0.3;
    play_p0.target = PlayTarget{TargetKind::playlist, "P0", ""};
    after.at = 1.08;
    after.target = PlayTarget{TargetKind::playlist, "P1", ""};
    after.when = When::after_clip;
    schedule.kind = Planned::Kind::schedule;
    schedule.at = 1.09;
    schedule.target = PlayTarget{TargetKind::playlist, "P3", ""};
    plan.commands = {play_p3, pause, play_p0, after, schedule};
    plan.frames = frames_late_between(240, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
  }
}

// Q, asked with a fade after the clip b that SP's stack shows on layer 1, fades in over b's end; SP goes
// on to p and loops, and its next pass's round takes layer 1 for b again, replacing Q, then lets it go:
// layer 1 stands empty, as on time. So when one late frame takes in Q's coming in, the next pass and
// that pass's end.
TEST(RandomShows, AnAfterRequestReplacedByTheNextPassOfTheStackItFollowedIsNotLost) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over Q's coming in and the whole next pass", 0.5, 2.5}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = R"({"rev": 1, "media": {"short": {"path": "short.png", "duration": 0.4},
"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 10}},
"playlists": [{"id": "Q", "layer": 1, "items": [{"id": "q", "media": "long"}]},
{"id": "SP", "layer": 2, "loop": true, "items": [{"id": "a", "media": "one", "group": "G"},
  {"id": "b", "media": "one", "group": "G"}, {"id": "p", "media": "short"}],
  "stacks": [{"id": "G", "after": "shortest", "loops": 1}]}]})";
    plan.lead = 0.05;
    Planned play_sp, after;
    play_sp.target = PlayTarget{TargetKind::playlist, "SP", ""};
    after.at = 0.3;
    after.target = PlayTarget{TargetKind::playlist, "Q", ""};
    after.when = When::after_clip;
    after.fade = true;
    plan.commands = {play_sp, after};
    plan.frames = frames_late_between(180, row.late_from, row.late_to);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find("2.500000: 1- 2SP/p \n"), std::string::npos) << row.what << "\n" << trace;
  }
}

// The schedule's W, set after the playlist on an empty layer, falls due after the client asked C but
// before C lands: W follows what C brings and fades in over C's last moments. Where the fade is as long
// as C's whole pass (one stack round of 0.3 s), it begins with that pass, so the first frame of C
// already shows W coming in over it: C was shown, under the fade, and W followed it as asked.
TEST(RandomShows, AScheduledSwitchFadingInOverTheWholePassOfAPlayAskedBeforeItFollowsThatPlay) {
  struct Row {
    const char* what;
    int fade_ms;
    PlayTarget target;
  };
  const Row rows[] = {{"a chain, a fade as long as its pass", 300, {TargetKind::chain, "C", ""}},
                      {"a playlist, a fade as long as its pass", 300, {TargetKind::playlist, "P", ""}},
                      {"a chain, a shorter fade", 200, {TargetKind::chain, "C", ""}}};
  for (const Row& row : rows) {
    ShowPlan plan;
    plan.program = std::string(R"({"rev": 1, "media": {"a": {"path": "a.png", "duration": 0.8}, "w": {"path": "w.png", "duration": 2}},
"playlists": [{"id": "P", "layer": 1, "items": [{"id": "Pi0", "media": "a", "group": "S"}],
  "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3, "loops": 1}]},
{"id": "W", "layer": 1, "loop": true, "transition": {"type": "fade", "ms": )") +
                   std::to_string(row.fade_ms) + R"(}, "items": [{"id": "Wi0", "media": "w"}]}],
"chains": [{"id": "C", "playlists": ["P"]}]})";
    plan.lead = 0.05;
    // Set at 1.0 s, W is due at 1.5 s; C is asked in the frame at 1.483 s and lands at 1.533 s.
    Planned schedule;
    schedule.kind = Planned::Kind::schedule;
    schedule.at = 1.0;
    schedule.target = PlayTarget{TargetKind::playlist, "W", ""};
    schedule.when = When::after_playlist;
    Planned play;
    play.at = 1.475;
    play.target = row.target;
    plan.commands = {schedule, play};
    plan.frames = frames_late_between(150, 0.0, 0.0);
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
  }
}

// Seed 189000070955's show with groups, on time from 7.98 s: looping P4 leads its stack on layer 3 and
// has let go of its clip P4i1, still shown on layer 2, when P2 is asked after that clip; P4's next
// pass begins at 8.833 s and its round takes layer 2 for P4i1 again. Asked a frame before, P2 comes
// in at once and the round replaces it; asked within the frame the pass begins in, P2 comes in at that
// frame's moment and the round, found at the same moment, takes the layer as it does a frame earlier.
TEST(RandomShows, AnAfterRequestOverALetGoClipLandingWithTheStacksNextPassIsReplacedByIt) {
  struct Row {
    const char* what;
    double asked;
  };
  const Row rows[] = {{"asked a frame before the next pass", 8.815},
                      {"asked in the frame the next pass begins in", 8.821}};
  for (const Row& row : rows) {
    ShowPlan plan = make_plan(189000070955ULL, PlanForm::groups);
    std::vector<double> frames;
    for (const double t : plan.frames)
      if (t < 7.98) frames.push_back(t);
    for (int f = 479; f <= 600; ++f) frames.push_back(f / 60.0);
    plan.frames = frames;
    const auto asked = std::find_if(plan.commands.begin(), plan.commands.end(), [](const Planned& c) {
      return c.target.id == "P2" && c.when == When::after_clip;
    });
    ASSERT_NE(asked, plan.commands.end());
    asked->at = row.asked;
    std::string trace;
    EXPECT_EQ(run_show(plan, &trace), "") << row.what << "\n" << trace;
    EXPECT_NE(trace.find("8.833333: 1P1/P1i0 2P4/P4i1 3P4/P4i0 \n"), std::string::npos) << row.what << "\n" << trace;
  }
}
