# Runs zelta_demo once per case and checks its exit code and that every
# expected text appears in what it printed (stdout and stderr together).
#   cmake -DDEMO=path/to/zelta_demo -DPACKAGES=dir-of-test-packages -P DemoSmoke.cmake

set(wrong_key 0000000000000000000000000000000000000000000000000000000000000000)

# name | arguments | exit code | expected texts; lists inside a field are split at ^;
# a text marked once: must appear exactly one time. A run cut short by its
# frame limit is the screenshot's run below: every run starts a renderer,
# and a loaded machine pays for each one.
set(cases
  "to the end|--fps^0^--frames^0|0|sound: the chime plays for 499 ms^main.nut: 5 lines^[frame  30] A letter had arrived^[frame 120]^The end, at frame 150^ran 151 frames, the script quit"
  "wrong key|--fps^0^--key^${wrong_key}|1|cannot mount"
  "bad frame count|--frames^-1|2|usage: zelta_demo"
  "missing package|--package^${PACKAGES}/none.qvt|1|cannot mount"
  "script throws|--fps^0^--package^${PACKAGES}/throws.qvt|1|frame 1^the scene lost its place^update(2) failed"
  "syntax error|--fps^0^--package^${PACKAGES}/syntax.qvt|1|\"main.nut\" does not compile"
  "no update|--fps^0^--package^${PACKAGES}/noupdate.qvt|1|missing.txt: null^the script has no function update"
  "stack overflow|--fps^0^--package^${PACKAGES}/overflow.qvt|1|once:AN ERROR HAS OCCURED [stack overflow]^update(0) failed"
  "self include|--fps^0^--package^${PACKAGES}/includes.qvt|1|caught: no package entry \"missing.nut\"^once:AN ERROR HAS OCCURED [stack overflow]^once:update(0) failed"
)

# A bound for a run that hangs, not a guess at how long one takes: a loaded
# 2-core machine may need minutes for what a quiet one does in seconds.
set(run_bound 600)

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 arguments)
  list(GET fields 2 expected_code)
  list(GET fields 3 expected_texts)
  string(REPLACE "^" ";" arguments "${arguments}")
  string(REPLACE "^" ";" expected_texts "${expected_texts}")
  execute_process(COMMAND ${DEMO} ${arguments}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT ${run_bound})
  set(problems "")
  if(NOT code STREQUAL expected_code)
    string(APPEND problems "\n  exit code ${code}, expected ${expected_code}")
  endif()
  foreach(text IN LISTS expected_texts)
    set(once FALSE)
    if(text MATCHES "^once:(.*)")
      set(once TRUE)
      set(text "${CMAKE_MATCH_1}")
    endif()
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems "\n  missing: ${text}")
    elseif(once)
      string(FIND "${output}" "${text}" last REVERSE)
      if(NOT last EQUAL at)
        string(APPEND problems "\n  more than once: ${text}")
      endif()
    endif()
  endforeach()
  if(problems)
    math(EXPR failures "${failures} + 1")
    message("FAILED ${name}:${problems}\n--- output ---\n${output}--------------")
  else()
    message("ok ${name}")
  endif()
endforeach()
# The screenshot of frame 20: the demo must draw (the headless path has a
# renderer), and its picture must show the sky, the moon at its place for
# that frame, the ground and the progress bar.
set(shot ${PACKAGES}/shot.png)
file(REMOVE ${shot})
execute_process(COMMAND ${DEMO} --fps 0 --frames 20 --screenshot ${shot}
  RESULT_VARIABLE code
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT ${run_bound})
set(problems "")
string(FIND "${output}" "not drawing" undrawn)
string(FIND "${output}" "ran 20 frames, the frame limit was reached" limited)
if(NOT undrawn EQUAL -1)
  string(APPEND problems "\n  the demo did not draw")
elseif(limited EQUAL -1)
  string(APPEND problems "\n  missing: ran 20 frames, the frame limit was reached")
elseif(NOT code EQUAL 0 OR NOT EXISTS ${shot})
  string(APPEND problems "\n  exit code ${code}, no screenshot written")
else()
  # x,y,r,g,b: sky at the top and the middle, the moon's crescent and its
  # frame, the ground, the bar at 20 of 151 frames and the ground after it.
  execute_process(COMMAND ${PROBE} ${shot} 1280 720
      640,5,41,30,149 640,300,115,67,124 30,290,250,240,205 77,260,230,190,90
      640,600,30,29,40 100,668,240,200,100 400,668,30,33,40
    RESULT_VARIABLE probe_code
    OUTPUT_VARIABLE probe_output
    ERROR_VARIABLE probe_output)
  if(NOT probe_code EQUAL 0)
    string(APPEND problems "\n  screenshot pixels:\n${probe_output}")
  endif()
endif()
if(problems)
  math(EXPR failures "${failures} + 1")
  message("FAILED screenshot:${problems}\n--- output ---\n${output}--------------")
else()
  message("ok screenshot")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} demo case(s) failed")
endif()
