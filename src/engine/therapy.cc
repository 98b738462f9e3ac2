// Pads and pacing, and the therapy message that every defibrillator action ends with.
#include <algorithm>

#include <fmt/format.h>

#include "engine/hemodynamics.h"
#include "engine/rhythm.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace rhythm_model;

// Makes msg the current therapy note and writes it to both logs with the same code and params. The
// crew call takes copies because the proctor call, which comes last, moves the originals away.
void therapy_note(RhythmAndPacer& pacer, LogSink& log, std::string msg, LogCode code, json params) {
  pacer.therapy_note = msg;
  log.crew(msg, code, params);
  log.proctor(std::move(msg), code, std::move(params));
}

void TickEngine::_therapy(std::string msg, LogCode code, json params) {
  LogSink log(clock);
  therapy_note(rhythm, log, std::move(msg), code, std::move(params));
}

void TickEngine::_write_therapy(RecordWriter& w) const {
  w.begin_object();
  w.field("pads_on", rhythm.pads_on);
  w.field("pacing", rhythm.pacing);
  w.field("pace_rate", truncated(rhythm.pace_rate));
  w.field("pace_ma", truncated(rhythm.pace_ma));
  // Worked out from the patient as the record is written, whereas pace_status below is the status
  // last stored by a command or by apply_pacing.
  w.field("capture", _demand_firing(patient));
  w.field("note", rhythm.therapy_note);
  _model.write_therapy(*this, w);
  w.field("pace_status", pace_status_name(rhythm._pace_status));
  w.end_object();
}

bool pace_captures(const RhythmAndPacer& pacer, const PacerInputs& in) {
  // The tolerance lets an output a hair under the threshold capture.
  return !in.heart_cannot_capture && pacer.pace_ma + kCaptureToleranceMa >= in.capture_threshold;
}

bool TickEngine::_pace_captures(const PatientState& p) const {
  // A heart that cannot be paced is answered before its threshold is worked out, which is why the
  // flag passed on below is a plain false.
  if (_model.pacer_cannot_capture(*this, p)) return false;
  return pace_captures(rhythm, {.heart_cannot_capture = false, .capture_threshold = _capture_threshold(p)});
}

PacerInputs TickEngine::_pacer_inputs(const PatientState& p) const {
  PacerInputs in;
  // The defaults are enough here, since apply_pacing returns before reading them when the pacer or
  // the pads are off.
  if (!rhythm.pacing || !rhythm.pads_on) return in;
  in.heart_cannot_capture = _model.pacer_cannot_capture(*this, p);
  in.capture_threshold = _capture_threshold(p);
  // hr_target is filled in on capture only, by the same test that apply_pacing makes before it
  // reads the field. The two must stay in step.
  if (pace_captures(rhythm, in)) in.hr_target = _hemo_targets(p).second;
  return in;
}

bool TickEngine::_demand_firing(const PatientState& p) const {
  // Changes nothing and answers for the patient as it is now. The last comparison is the reverse
  // of the one that inhibits the pacer in apply_pacing, so both need the same margin.
  return rhythm.pads_on && rhythm.pacing && _pace_captures(p) && _hemo_targets(p).second < rhythm.pace_rate - kDemandMarginPerMin;
}

void TickEngine::set_pads(bool on) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    rhythm.pads_on = on;
    if (!rhythm.pads_on && rhythm.pacing) {
      // The pacer runs through the pads: it cannot be left on without them.
      rhythm.pacing = false;
      rhythm._pace_status = PaceStatus::off;
      _therapy("Pads off — pacing stopped", LogCode::pads_off, {{"pacing_stopped", true}});
    } else if (rhythm.pads_on) {
      _therapy("Defib pads on", LogCode::pads_on);
    } else {
      _therapy("Defib pads removed", LogCode::pads_off, {{"pacing_stopped", false}});
    }
    return true;
  });
}

void TickEngine::set_pacing(const json& on_arg, const json& rate_arg, const json& ma_arg) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    json on = on_arg, rate = rate_arg, ma = ma_arg;
    // A lone object may stand in for the three arguments. A key missing from it takes the present
    // setting, so {"ma": 80} asks for a new output and leaves the rate and the on/off state as
    // they were.
    if (on.is_object() && rate.is_null() && ma.is_null()) {
      // A copy, because on is overwritten in the next line while the other keys are still to be
      // read.
      const json obj = on;
      on = obj.contains("on") ? obj["on"] : json(rhythm.pacing);
      rate = obj.contains("rate") ? obj["rate"] : json(rhythm.pace_rate);
      ma = obj.contains("ma") ? obj["ma"] : json(rhythm.pace_ma);
    }
    // Taken before the changes below, so that switching on, switching off and adjusting a running
    // pacer can be told apart.
    const bool was_on = rhythm.pacing;
    // A value that is no number is ignored; the call's other values still apply.
    if (!rate.is_null())
      if (auto x = parse_number(rate)) rhythm.pace_rate = std::clamp(*x, kPaceRateMin, kPaceRateMax);
    if (!ma.is_null())
      if (auto x = parse_number(ma)) rhythm.pace_ma = std::clamp(*x, PACE_MA_MIN, PACE_MA_MAX);
    if (!on.is_null()) rhythm.pacing = truthy(on);

    PatientState& p = patient;
    // The request to pace is refused, but the rate and output set above are kept.
    if (rhythm.pacing && !rhythm.pads_on) {
      rhythm.pacing = false;
      rhythm._pace_status = PaceStatus::off;
      _therapy("Pacing — pads are not on", LogCode::pacing_refused, {{"reason", "no_pads"}});
    } else if (was_on && !rhythm.pacing) {
      rhythm._pace_status = PaceStatus::off;
      _therapy("Pacing stopped", LogCode::pacing_stopped);
    } else if (rhythm.pacing) {
      if (!was_on) {
        // Recorded on the switch from off to on alone. A later change of rate or output adds no
        // treatment.
        _note_hr_treatment("Pacing started");
        _therapy(fmt::format("Pacing on — {}/min at {} mA", fmt_truncated(rhythm.pace_rate), fmt_truncated(rhythm.pace_ma)),
                 LogCode::pacing_on, {{"rate", truncated(rhythm.pace_rate)}, {"ma", truncated(rhythm.pace_ma)}});
      }
      // A fresh status makes every adjustment report the pacer's state, even an unchanged one.
      rhythm._pace_status = PaceStatus::unset;
      LogSink log(clock);
      // Acts at once instead of waiting for a tick. Its status message follows "Pacing on" and
      // replaces it as the therapy note, while the logs keep both.
      apply_pacing(p, rhythm, _pacer_inputs(p), log);
      p.clamp();
    }
    return true;
  });
}

void apply_pacing(PatientState& p, RhythmAndPacer& pacer, const PacerInputs& in, LogSink& log) {
  if (!pacer.pacing || !pacer.pads_on) {
    // An unset status stays unset; another one turns to off without a message.
    if (pacer._pace_status != PaceStatus::unset && pacer._pace_status != PaceStatus::off) pacer._pace_status = PaceStatus::off;
    return;
  }
  // Capture comes first because _pacer_inputs leaves hr_target at its default without it.
  if (!pace_captures(pacer, in)) {
    set_pace_status(pacer, PaceStatus::nocapture, in, log);
    return;
  }
  if (in.hr_target >= pacer.pace_rate - kDemandMarginPerMin) {
    // The patient's own rate is at or above the set rate: a demand pacer stays silent.
    set_pace_status(pacer, PaceStatus::inhibited, in, log);
    return;
  }
  set_pace_status(pacer, is_overdrive(in.hr_target, pacer.pace_rate) ? PaceStatus::overdrive : PaceStatus::capture, in, log);
  // Reached for both capture and overdrive, which differ in status and message only. The other
  // outcomes leave the heart rate untouched.
  p.hr = pacer.pace_rate;
}

void set_pace_status(RhythmAndPacer& pacer, PaceStatus status, const PacerInputs& in, LogSink& log) {
  // apply_pacing reports its status on every call that finds the pacer and pads on, so this return
  // keeps repeated ticks from filling the logs with the same line.
  if (status == pacer._pace_status) return;
  pacer._pace_status = status;
  const std::string rate = fmt_truncated(pacer.pace_rate);
  // {"status", "rate", "ma"}, and for no capture the reason ("pulseless", "toxic_membrane",
  // "wide_slow", "low_output").
  auto note = [&](std::string msg, std::string_view reason = {}) {
    json params = {{"status", pace_status_name(status)},
                   {"rate", truncated(pacer.pace_rate)},
                   {"ma", truncated(pacer.pace_ma)}};
    if (!reason.empty()) params["reason"] = reason;
    therapy_note(pacer, log, std::move(msg), LogCode::pace_status, std::move(params));
  };
  if (status == PaceStatus::capture) {
    note(fmt::format("Pacing — capture at {}/min", rate));
  } else if (status == PaceStatus::overdrive) {
    note(fmt::format(
        "Pacing — overdrive at {}/min. Intrinsic rate was already faster than a bradycardia pace.", rate));
  } else if (status == PaceStatus::inhibited) {
    note("Pacing — inhibited. Intrinsic rate is above the set rate.");
  } else if (status == PaceStatus::nocapture) {
    // Tested before the threshold, because for such a heart pace_captures is false at whatever
    // output is set.
    if (in.heart_cannot_capture) {
      note("Pacing — no capture. A fibrillating or pulseless heart cannot be paced. Defibrillate.", "pulseless");
      return;
    }
    const double threshold = in.capture_threshold;
    // The order matters: a threshold that reaches both limits gets the toxic membrane message, not
    // the advice to add output.
    if (threshold >= kCaptureNeverMa)
      note("Pacing — no capture. Membrane is still toxic. Calcium before you expect capture.", "toxic_membrane");
    else if (threshold >= kCaptureWideMa)
      note("Pacing — no capture at this output. Wide and slow needs more mA, or calcium.", "wide_slow");
    else
      note("Pacing — no capture. Turn the output up.", "low_output");
  }
}

}  // namespace tarnwell
