#pragma once
// The C functions a script reaches whose time or C stack grows with their arguments, each with an argument
// that would hold its script far past any limit of the run: the walk of the script watchdog's reach, which
// both the watchdog's own tests and the player's run. A row's Lua is one line: its set-up, then its call,
// made in a loop (`while true do pcall ( function ( ) CALL end ) end`), so that whether the call runs until
// the stop reaches it inside, or ends at once with an error or a result, the loop runs until the stop. The
// line starts with the locals tPieces, an AI table, hEntries, an AI hashtable, and xDocument, an XML
// document, which the test gives. A row whose call the stop reaches inside has a set-up that makes one call
// long enough for the hook to get at least three turns in it.

namespace TestSupport {

struct LongScriptCall {
    /// What the row shows.
    const char* name;
    /// Lua statements run once before the calls (locals the call reads).
    const char* setUp;
    /// The call.
    const char* call;
    /// What bounds it: null where the call runs until the stop reaches it inside (it gives the hook its
    /// turns); "" where it returns at once, its work now one pass over its arguments; otherwise the error,
    /// which the script can catch, that it fails with at once.
    const char* bound;
    /// The call reaches the client (a save of the user's environment) or the user's HUD: only the player,
    /// whose game has a user, runs the row.
    bool playerOnly = false;
    /// The row makes objects in the user's scene: its game brings the demo's scene, DemoScene, which its onInit
    /// makes the user's first thing.
    bool scene = false;
};

/// A pattern that tries every way 20 repetitions can share 40 characters before it fails.
#define LONG_CALL_BACKTRACKING "string.rep ( 'a', 40 ), string.rep ( 'a*', 20 ) .. 'b'"
/// A pattern of 200,000 items nested each in the last.
#define LONG_CALL_DEEP "string.rep ( 'a', 200000 ), string.rep ( 'a?', 200000 )"
/// A chunk whose compilation takes time that grows with the square of its length (each `or` joins a list
/// of jumps as long as the chain before it).
#define LONG_CALL_OR_CHAIN "'return ' .. string.rep ( 'a or ', 1000000 ) .. 'a'"
/// An AI table of a hundred thousand items (its room reserved: a table grows by a copy of itself every 1,024).
#define LONG_CALL_ITEMS                                                                                          \
    "table.empty ( tPieces ) table.reserve ( tPieces, 100000 ) "                                               \
    "string.explode ( string.rep ( 'a,', 100000 ), tPieces, ',' )"
/// The current user (the HUD's calls take it).
#define LONG_CALL_USER "local u = application.getCurrentUser ( ) "
/// The user's scene DemoScene with many runtime objects in it, listed in the global t from the oldest (nMade of
/// them), made 10,000 a frame in LONG_WORK_OBJECTS_FRAMES frames (nPart counts them). Made in one handler, they
/// took more than its 5 s under AddressSanitizer on a loaded machine (4 s of one idle core for 250,000), and the
/// set-up of a row never ended; a sanitizer build makes fewer, which still take the engine's work far past a
/// frame (removing the oldest each time took minutes for 100,000).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define LONG_WORK_OBJECTS_FRAMES 10
#define LONG_WORK_OBJECTS_NAMED "100,000"
#else
#define LONG_WORK_OBJECTS_FRAMES 25
#define LONG_WORK_OBJECTS_NAMED "250,000"
#endif
#define LONG_WORK_OBJECTS                                                                                        \
    "if nPart == 1 then application.setCurrentUserScene ( 'DemoScene' ) s = application.getCurrentUserScene ( ) " \
    "t = { } nMade = 0 end for i = nMade + 1, nMade + 10000 do t [ i ] = scene.createRuntimeObject ( s, '' ) end " \
    "nMade = nMade + 10000 "
/// A chain of 100,000 runtime objects in the user's scene DemoScene, each the parent of the one made before it
/// (the last made is the root, the first the leaf).
#define LONG_WORK_CHAIN                                                                                          \
    "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "           \
    "local p = scene.createRuntimeObject ( s, '' ) for i = 2, 100000 do "                                      \
    "local o = scene.createRuntimeObject ( s, '' ) object.setParent ( p, o ) p = o end "
/// A chain of runtime objects of the model given (a name) in the user's scene DemoScene, each the parent of the
/// one made before it (the last made, p, is the root): made so, it is made in time linear in its length however
/// its levels are asked.
#define LONG_WORK_CHAIN_OF(count, model)                                                                         \
    "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "           \
    "local p = scene.createRuntimeObject ( s, " model " ) for i = 2, " count " do "                            \
    "local o = scene.createRuntimeObject ( s, " model " ) object.setParent ( p, o ) p = o end "
/// 15,000 runtime objects with dynamics bodies in DemoScene, each holding 10 ball joints to one more made last:
/// 150,000 joints on one body.
#define LONG_WORK_JOINTS                                                                                         \
    "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "           \
    "local t = { } for i = 1, 15000 do t [ i ] = scene.createRuntimeObject ( s, '' ) "                          \
    "dynamics.createSphereBody ( t [ i ], 1 ) end local h = scene.createRuntimeObject ( s, '' ) "               \
    "dynamics.createSphereBody ( h, 1 ) for i = 1, 15000 do for j = 1, 10 do "                                 \
    "dynamics.createBallJoint ( t [ i ], h, 'j' .. j ) end end "
/// A user environment of 15 MB of text (under the 16 MiB an environment holds), named Long.
#define LONG_CALL_ENVIRONMENT                                                                                    \
    "application.setCurrentUserEnvironmentName ( 'Long' ) for i = 1, 3 do "                                   \
    "application.setCurrentUserEnvironmentVariable ( 'v' .. i, string.rep ( '<', 1250000 ) ) end"

/// The depth of the chain whose leaf a row asks of: its set-up counts against the script's time in the shutdown
/// (5 s), which a sanitizer build, slower, would pass with the depth of the others (an AddressSanitizer build
/// made 40,000 in 2 s alone, and in more than 5 s beside the rest of the suite on a loaded machine). Before a
/// chain kept what its levels derive, one call at these depths took minutes under AddressSanitizer (below a
/// turned root each level converted up to the root again).
#if defined(__SANITIZE_THREAD__)
#define LONG_CALL_CHAIN_DEPTH "10000"
#define LONG_CALL_CHAIN_DEPTH_NAMED "10,000"
#elif defined(__SANITIZE_ADDRESS__)
#define LONG_CALL_CHAIN_DEPTH "20000"
#define LONG_CALL_CHAIN_DEPTH_NAMED "20,000"
#else
#define LONG_CALL_CHAIN_DEPTH "60000"
#define LONG_CALL_CHAIN_DEPTH_NAMED "60,000"
#endif
/// A chain of runtime objects in the user's scene, made from its leaf up: each new one the parent of the last
/// (the leaf the first made), each a step along x from its parent and turned a little about z, the root
/// turned by 30 degrees.
#define LONG_CALL_TURNED_CHAIN                                                                                   \
    "local s = application.getCurrentUserScene ( ) local function made ( ) "                                  \
    "local o = scene.createRuntimeObject ( s, '' ) object.setTranslation ( o, 1, 0, 0, object.kParentSpace ) " \
    "object.setRotation ( o, 0, 0, 1, object.kParentSpace ) return o end local leaf = made ( ) local p = leaf " \
    "for i = 2, " LONG_CALL_CHAIN_DEPTH " do local o = made ( ) object.setParent ( p, o ) p = o end "          \
    "object.setRotation ( p, 0, 0, 30, object.kGlobalSpace )"

/// How many tagged actions and components the HUD's rows make. Their calls are one pass now; what a row must
/// make in time is its set-up, which in the shutdown counts against the script's time there (5 s): a
/// ThreadSanitizer build, many times slower, makes fewer, and so does an AddressSanitizer build for the
/// actions (on a loaded machine its 100,000 took more than the 5 s, and 40,000 did once beside the whole
/// suite).
#if defined(__SANITIZE_THREAD__)
#define LONG_CALL_ACTIONS "20000"
#define LONG_CALL_ACTIONS_NAMED "20,000"
#define LONG_CALL_COMPONENTS "10000"
#define LONG_CALL_COMPONENTS_NAMED "10,000"
#elif defined(__SANITIZE_ADDRESS__)
#define LONG_CALL_ACTIONS "20000"
#define LONG_CALL_ACTIONS_NAMED "20,000"
#define LONG_CALL_COMPONENTS "40000"
#define LONG_CALL_COMPONENTS_NAMED "40,000"
#else
#define LONG_CALL_ACTIONS "100000"
#define LONG_CALL_ACTIONS_NAMED "100,000"
#define LONG_CALL_COMPONENTS "40000"
#define LONG_CALL_COMPONENTS_NAMED "40,000"
#endif

inline constexpr LongScriptCall kLongScriptCalls[] = {
    {"find, backtracking", "", "string.find ( " LONG_CALL_BACKTRACKING " )", nullptr},
    {"find, shortest repetitions over a long text", "", "string.find ( string.rep ( 'a', 1000000 ), '.-b' )", nullptr},
    {"find, balanced text", "local s = string.rep ( '(', 1000000 )", "string.find ( s, '%b()' )", nullptr},
    {"find, a long capture repeated", "local s = string.rep ( 'a', 20000000 )", "string.find ( s, '(.*)%1b' )",
     nullptr},
    {"find, plain, a long text in a long text",
     "local s, p = string.rep ( 'a', 20000000 ), string.rep ( 'a', 10000000 ) .. 'b'", "string.find ( s, p, 1, true )",
     nullptr},
    {"gsub with a text", "", "string.gsub ( " LONG_CALL_BACKTRACKING ", 'x' )", nullptr},
    {"gsub with a function", "", "string.gsub ( " LONG_CALL_BACKTRACKING ", function ( ) end )", nullptr},
    {"gfind", "", "for w in string.gfind ( " LONG_CALL_BACKTRACKING " ) do end", nullptr},
    {"loadstring", "", "loadstring ( " LONG_CALL_OR_CHAIN " )", nullptr},
    {"load", "local chunk = " LONG_CALL_OR_CHAIN,
     "local given = chunk load ( function ( ) local piece = given given = nil return piece end )", nullptr},
    {"explode into millions of pieces", "local s = string.rep ( 'a,', 10000000 )", "string.explode ( s, tPieces, ',' )",
     nullptr},
    {"xml.createFromString of millions of elements", "local s = '<r>' .. string.rep ( '<a/>', 3000000 ) .. '</r>'",
     "xml.createFromString ( xDocument, s )", nullptr},
    {"find, too deep", "", "string.find ( " LONG_CALL_DEEP " )", "pattern too complex"},
    {"gsub, too deep", "", "string.gsub ( " LONG_CALL_DEEP ", 'x' )", "pattern too complex"},
    {"gfind, too deep", "", "for w in string.gfind ( " LONG_CALL_DEEP " ) do end", "pattern too complex"},
    {"rep past the longest string", "", "string.rep ( 'x', 1000000000 )", "not enough memory"},
    {"concatenation past the longest string", "local s = string.rep ( 'x', 20000000 )", "local t = s .. s",
     "not enough memory"},
    {"format past the longest string", "local s = string.rep ( 'x', 20000000 )", "string.format ( '%s%s', s, s )",
     "not enough memory"},
    {"print past the longest string", "local s = string.rep ( 'x', 20000000 )", "print ( s, s )", "not enough memory"},
    {"encodeHTML", "local s = string.rep ( '<', 1000000 )", "string.encodeHTML ( s )", nullptr},
    {"decodeHTML", "local s = string.rep ( '&lt;', 1000000 )", "string.decodeHTML ( s )", nullptr},
    {"encodeURL", "local s = string.rep ( ' ', 1000000 )", "string.encodeURL ( s )", nullptr},
    {"decodeURL", "local s = string.rep ( '%20', 1000000 )", "string.decodeURL ( s )", nullptr},
    {"explode by a long delimiter", "local s, d = string.rep ( 'a', 2000000 ), string.rep ( 'a', 1000000 ) .. 'b'",
     "string.explode ( s, tPieces, d )", nullptr},
    {"xml.toString of a long value",
     "xml.empty ( xDocument ) xml.setElementValue ( xml.getRootElement ( xDocument ), string.rep ( '<', 1000000 ) )",
     "xml.toString ( xml.getRootElement ( xDocument ) )", nullptr},
    {"xml.toString of a wide tree",
     "xml.createFromString ( xDocument, '<r>' .. string.rep ( '<a/>', 100000 ) .. '</r>' )",
     "xml.toString ( xml.getRootElement ( xDocument ) )", nullptr},
    {"table.shuffle of 100,000 items", LONG_CALL_ITEMS, "table.shuffle ( tPieces )", nullptr},
    {"table.reverse of 100,000 items", LONG_CALL_ITEMS, "table.reverse ( tPieces )", nullptr},
    {"table.contains of 100,000 items", LONG_CALL_ITEMS, "table.contains ( tPieces, 'b' )", nullptr},
    {"table.empty of 100,000 items", LONG_CALL_ITEMS, "table.empty ( tPieces )", nullptr},
    {"hashtable.empty of 20,000 entries",
     "hashtable.empty ( hEntries ) for i = 10000, 29999 do hashtable.add ( hEntries, 'k' .. i, i ) end",
     "hashtable.empty ( hEntries )", nullptr},
    {"collectgarbage of a large heap", "local t = { } for i = 1, 400000 do t [ i ] = { } end", "collectgarbage ( )",
     nullptr},
    {"collectgarbage that finds a finalizer beside a large heap",
     "local t = { } for i = 1, 400000 do t [ i ] = { } end",
     "local p = newproxy ( true ) getmetatable ( p ).__gc = function ( ) end p = nil collectgarbage ( )", nullptr},
    {"saveCurrentUserEnvironment of 15 MB of text", LONG_CALL_ENVIRONMENT,
     "application.saveCurrentUserEnvironment ( )", nullptr, true},
    {"saveCurrentUserEnvironmentVariable of 15 MB of text", LONG_CALL_ENVIRONMENT,
     "application.saveCurrentUserEnvironmentVariable ( 'v*' )", nullptr, true},
    {"hud.destroyTemplateInstance of " LONG_CALL_ACTIONS_NAMED " tagged actions",
     LONG_CALL_USER "for i = 1, " LONG_CALL_ACTIONS " do hud.newAction ( u, string.format ( 'p.a%07d', i ) ) end",
     "hud.destroyTemplateInstance ( u, 'p' )", "", true},
    {"hud.setComponentZOrder among " LONG_CALL_COMPONENTS_NAMED " components",
     LONG_CALL_USER "local c, z = nil, 0 for i = 1, " LONG_CALL_COMPONENTS
                    " do c = hud.newComponent ( u, hud.kComponentTypeLabel ) end",
     "z = 255 - z hud.setComponentZOrder ( c, z )", "", true},
    {"object.getTranslation of the leaf of a chain " LONG_CALL_CHAIN_DEPTH_NAMED " deep whose root is turned",
     LONG_CALL_TURNED_CHAIN, "object.getTranslation ( leaf, object.kGlobalSpace )", "", true, true},
};

/// The engine's own work over what a script made or queued, which runs outside any call of the script: in the
/// frame, at a restart, when a scene is left, and at the end of the run, each with a size far past what a
/// frame takes. A row's Lua (one line, in the game's onInit) makes what the work goes over and, in the game,
/// queues the work that follows in the frame (for work of every frame, nothing); at the end of the run the
/// shutdown takes what was made. A row made at the end makes it in the game's onApplicationWillQuit instead,
/// which the shutdown then takes at once. The game has the scene DemoScene, a second AI model, Piece, which
/// takes no event, and restarts itself at the frame when a count nRestartIn that the queue sets runs out. Its
/// object models make what is drawn: "Box", a shape of the demo's box mesh, "Orb", a shape of a sphere of
/// thousands of triangles, both lit, and "Lamp", a dynamic point light.
struct LongEngineWork {
    /// What the row shows.
    const char* name;
    /// Lua statements that make what the work goes over.
    const char* make;
    /// Lua statements that queue the work in the game ("" for the work of every frame); for a row made at the
    /// end, what the game's onInit prepares for it.
    const char* queue;
    /// Made in onApplicationWillQuit (the row runs at the end only).
    bool atTheEnd = false;
    /// The frames the making is spread over (0: made at once in onInit): make runs in each of the first so many
    /// frames, with the global nPart counting them from 1, and the work is queued in the last of them.
    int frames = 0;
};

inline constexpr LongEngineWork kLongEngineWork[] = {
    {"200,000 tagged HUD actions cleared at a restart",
     LONG_CALL_USER "for i = 1, 200000 do hud.newAction ( u, 'p.a' .. i ) end", "application.restart ( )"},
    {LONG_WORK_OBJECTS_NAMED " runtime objects in a scene destroyed from the oldest", LONG_WORK_OBJECTS,
     "for i = nMade, 1, -1 do scene.destroyRuntimeObject ( s, t [ i ] ) end", false, LONG_WORK_OBJECTS_FRAMES},
    {LONG_WORK_OBJECTS_NAMED " runtime objects in a scene that is left", LONG_WORK_OBJECTS,
     "application.setCurrentUserScene ( '' )", false, LONG_WORK_OBJECTS_FRAMES},
    {LONG_WORK_OBJECTS_NAMED " runtime objects in a scene at a restart", LONG_WORK_OBJECTS, "application.restart ( )",
     false, LONG_WORK_OBJECTS_FRAMES},
    {"a group of 200,000 runtime objects at the end",
     "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "
     "local g = scene.createRuntimeObject ( s, '' ) "
     "for i = 1, 200000 do object.setParent ( scene.createRuntimeObject ( s, '' ), g ) end",
     ""},
    {"12,000 active sensors piled up",
     "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "
     "for i = 1, 12000 do local o = scene.createRuntimeObject ( s, '' ) sensor.add ( o, sensor.kShapeTypeSphere ) "
     "object.addAIModel ( o, 'Piece' ) end",
     ""},
    {"a chain of 100,000 runtime objects every frame", LONG_WORK_CHAIN, ""},
    {"a chain of 100,000 runtime objects at a restart", LONG_WORK_CHAIN, "application.restart ( )"},
    {"a chain of 100,000 runtime objects made at the end", LONG_WORK_CHAIN,
     "application.setCurrentUserScene ( 'DemoScene' )", true},
    {"3,000 dynamics bodies piled up",
     "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "
     "for i = 1, 3000 do local o = scene.createRuntimeObject ( s, '' ) dynamics.createSphereBody ( o, 1 ) "
     "dynamics.enableDynamics ( o, true ) dynamics.enableCollisions ( o, true ) end",
     ""},
    {"150,000 joints on one body at the end", LONG_WORK_JOINTS, ""},
    {"150,000 joints on one body at a restart", LONG_WORK_JOINTS, "nRestartIn = 3"},
    {"a chain of 20,000 runtime objects made each under the last, its root turned, every frame",
     "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "
     "local p = scene.createRuntimeObject ( s, '' ) object.setRotation ( p, 0, 0, 30, object.kGlobalSpace ) "
     "for i = 2, 20000 do local o = scene.createRuntimeObject ( s, '' ) object.setTranslation ( o, 1, 0, 0, "
     "object.kGlobalSpace ) object.setParent ( o, p, true ) p = o end",
     ""},
    {"a chain of 10,000 shapes, its root moved out of view",
     LONG_WORK_CHAIN_OF("10000", "'Box'") "object.setTranslation ( p, 0, -1000, 0, object.kGlobalSpace )", ""},
    {"a chain of 30,000 point lights every frame", LONG_WORK_CHAIN_OF("30000", "'Lamp'"), ""},
    {"20,000 shapes of thousands of triangles in view every frame",
     "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "
     "for i = 1, 20000 do scene.createRuntimeObject ( s, 'Orb' ) end",
     ""},
    {"1,000 dynamics bodies piled up",
     "application.setCurrentUserScene ( 'DemoScene' ) local s = application.getCurrentUserScene ( ) "
     "for i = 1, 1000 do local o = scene.createRuntimeObject ( s, '' ) dynamics.createSphereBody ( o, 1 ) "
     "dynamics.enableDynamics ( o, true ) dynamics.enableCollisions ( o, true ) end",
     ""},
};

/// Whether a row's loop of calls runs in this build. ThreadSanitizer's record of the functions a thread is in
/// keeps those that a Lua error leaves through the library's longjmp, so a loop of calls that each fail at
/// once with an error overfills it within seconds and its runtime ends the process ("CHECK failed:
/// sanitizer_stackdepot"). Those rows are left out of that build: their call ends by itself, no stop of
/// another thread is needed to reach it, and the other builds run them.
inline bool LoopRunsInThisBuild(const LongScriptCall& c) {
#if defined(__SANITIZE_THREAD__)
    return !c.bound || !*c.bound;
#else
    (void)c;
    return true;
#endif
}

#undef LONG_CALL_BACKTRACKING
#undef LONG_CALL_DEEP
#undef LONG_CALL_OR_CHAIN
#undef LONG_CALL_ITEMS
#undef LONG_CALL_ENVIRONMENT
#undef LONG_CALL_USER
#undef LONG_CALL_ACTIONS
#undef LONG_CALL_ACTIONS_NAMED
#undef LONG_CALL_COMPONENTS
#undef LONG_CALL_COMPONENTS_NAMED
#undef LONG_WORK_OBJECTS
#undef LONG_WORK_OBJECTS_FRAMES
#undef LONG_WORK_OBJECTS_NAMED
#undef LONG_WORK_CHAIN
#undef LONG_WORK_JOINTS
#undef LONG_WORK_CHAIN_OF
#undef LONG_CALL_CHAIN_DEPTH
#undef LONG_CALL_CHAIN_DEPTH_NAMED
#undef LONG_CALL_TURNED_CHAIN

}  // namespace TestSupport
