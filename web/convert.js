// The conversion as the page's worker runs it, on the WebAssembly module
// (nsquant_web.js): the converter's own 16-bit WAV reader, the converter fed
// in slices, the analysis behind the noise picture, the output file. Loaded
// by worker.js with importScripts, and by Node (the benchmark and the tests
// that run the module outside a browser) with require.
"use strict";

const NsquantConvert = (() => {
  const BLOCK = 64;
  const LOOKAHEAD = 3;
  // Frames pushed per slice: 64 blocks, the engine's batch, a few
  // milliseconds of work, so progress moves often.
  const SLICE = 64 * BLOCK;
  // The picture sums blocks into at most this many stretches of the file.
  const MAX_SEGMENTS = 2048;
  const KINDS = 4;
  const BINS = 128;

  // Memory in the module for the length of one conversion. Views are made
  // afresh each time: memory that grows replaces the module's buffer.
  function allocate(M, bytes) {
    const at = M._malloc(bytes);
    if (at === 0) throw new Error("out of memory");
    return at;
  }

  // The converter's reader on a file's bytes. Returns { status, message } for
  // a file it refuses, and adds { rate, channels, frames, samples } (an
  // Int16Array of interleaved frames) for one it takes.
  function readWav16(M, bytes) {
    const path = "/input.wav";
    M.FS.writeFile(path, bytes);
    const pathBytes = M.lengthBytesUTF8(path) + 1;
    const pathAt = allocate(M, pathBytes);
    M.stringToUTF8(path, pathAt, pathBytes);
    const wav = M._nsw_wav_open(pathAt);
    M._free(pathAt);
    try {
      if (wav === 0) throw new Error("out of memory");
      const status = M._nsw_wav_status(wav);
      if (status !== 0) {
        return { status, message: M.UTF8ToString(M._nsw_wav_message(status)).trim() };
      }
      const rate = M._nsw_wav_rate(wav);
      const channels = M._nsw_wav_channels(wav);
      const frames = M._nsw_wav_frames(wav);
      const samples = new Int16Array(frames * channels);
      const at = allocate(M, SLICE * channels * 2);
      try {
        let done = 0;
        while (done < frames) {
          const got = M._nsw_wav_read(wav, at, Math.min(SLICE, frames - done));
          if (got === 0) break;
          samples.set(new Int16Array(M.HEAPU8.buffer, at, got * channels), done * channels);
          done += got;
        }
        if (done < frames) {
          return { status: 14, message: M.UTF8ToString(M._nsw_wav_message(14)).trim() };
        }
      } finally {
        M._free(at);
      }
      return { status: 0, message: "", rate, channels, frames, samples };
    } finally {
      M._nsw_wav_close(wav);
      M.FS.unlink(path);
    }
  }

  // The SIMD rows the module runs, slowest first ("scalar", "sse2").
  function simdRows(M) {
    const rows = [];
    for (let i = 0; i < M._nsw_simd_rows(); ++i) rows.push(M.UTF8ToString(M._nsw_simd_row(i)));
    return rows;
  }

  // Where the samples of a job come from: `int16`, interleaved 16-bit
  // frames (the WAV reader's), or `planar`, one Float32Array per channel at
  // full scale 1.0 (the browser's decoder, mixing, resampling).
  function sampleSource(job) {
    const channels = job.channels;
    if (job.int16) {
      const s = job.int16;
      return {
        // Interleaved doubles at full scale 1.0: s / 32768 is exact, and the
        // converter takes it as it takes the 16-bit value.
        fill(into, first, count) {
          for (let f = 0; f < count; ++f) {
            const frame = first + f;
            for (let c = 0; c < channels; ++c) {
              into[f * channels + c] = frame < job.frames ? s[frame * channels + c] / 32768 : 0;
            }
          }
        },
      };
    }
    const planes = job.planar;
    return {
      fill(into, first, count) {
        for (let c = 0; c < channels; ++c) {
          const p = planes[c];
          for (let f = 0; f < count; ++f) {
            const frame = first + f;
            into[f * channels + c] = frame < job.frames ? p[frame] : 0;
          }
        }
      },
    };
  }

  // Converts a job: { rate, channels, frames, int16 | planar, simd,
  // analyse }. Calls progress(fraction) between slices. Returns { codes }
  // (interleaved 8-bit codes, exactly `frames` frames) and, with `analyse`,
  // { rounded } (plain rounding's codes) and { analysis } (the picture's
  // sums, see spectrumOf).
  function convert(M, job, progress) {
    const channels = job.channels;
    const frames = job.frames;
    const codes = new Uint8Array(frames * channels);
    const source = sampleSource(job);
    let simdAt = 0;
    if (job.simd) {
      const n = M.lengthBytesUTF8(job.simd) + 1;
      simdAt = allocate(M, n);
      M.stringToUTF8(job.simd, simdAt, n);
    }
    const errorAt = allocate(M, 4);
    const converter = M._nsw_new(job.rate, channels, simdAt, errorAt);
    const error = new Int32Array(M.HEAPU8.buffer, errorAt, 1)[0];
    M._free(errorAt);
    if (simdAt) M._free(simdAt);
    if (converter === 0) throw new Error(M.UTF8ToString(M._nsq_strerror(error)));

    const blocks = Math.ceil(frames / BLOCK);
    let analysis = 0;
    let rounded = null;
    const sliceBlocks = SLICE / BLOCK;
    const pushBytes = SLICE * channels * (job.int16 ? 2 : 8);
    const inAt = allocate(M, pushBytes);
    const codesCapacity = SLICE * channels;
    const codesAt = allocate(M, codesCapacity);
    let analysisIn = 0;
    let analysisShaped = 0;
    let analysisRounded = 0;
    try {
      if (job.analyse) {
        analysis = M._nsw_analysis_new(job.rate, channels, blocks, MAX_SEGMENTS);
        if (analysis === 0) throw new Error("out of memory");
        rounded = new Uint8Array(frames * channels);
        analysisIn = allocate(M, (sliceBlocks + LOOKAHEAD) * BLOCK * channels * 8);
        analysisShaped = allocate(M, (sliceBlocks + LOOKAHEAD) * BLOCK * channels);
        analysisRounded = allocate(M, sliceBlocks * BLOCK * channels);
      }
      let taken = 0; // frames whose codes came out
      let analysed = 0; // blocks analysed
      const receive = () => {
        for (;;) {
          const n = M._nsq_receive(converter, codesAt, codesCapacity, 0, 0);
          if (n === 0) return;
          codes.set(new Uint8Array(M.HEAPU8.buffer, codesAt, n), taken * channels);
          taken += n / channels;
        }
      };
      // The blocks whose codes and three blocks of lookahead are out (all of
      // them once the input is finished).
      const analyse = (finished) => {
        if (!analysis) return;
        const ready = finished ? blocks : Math.max(0, Math.floor(taken / BLOCK) - LOOKAHEAD);
        while (analysed < ready) {
          const count = Math.min(sliceBlocks, ready - analysed);
          const first = analysed * BLOCK;
          const span = (count + LOOKAHEAD) * BLOCK;
          source.fill(new Float64Array(M.HEAPU8.buffer, analysisIn, span * channels), first, span);
          const shaped = new Uint8Array(M.HEAPU8.buffer, analysisShaped, span * channels);
          shaped.fill(128);
          const end = Math.min(frames, first + span);
          shaped.set(codes.subarray(first * channels, end * channels));
          M._nsw_analysis_blocks(analysis, analysisIn, analysisShaped, analysisRounded, count);
          const last = Math.min(frames, first + count * BLOCK);
          rounded.set(new Uint8Array(M.HEAPU8.buffer, analysisRounded, (last - first) * channels), first * channels);
          analysed += count;
        }
      };
      for (let first = 0; first < frames; first += SLICE) {
        const count = Math.min(SLICE, frames - first);
        let pushed = 0;
        if (job.int16) {
          new Int16Array(M.HEAPU8.buffer, inAt, count * channels).set(
            job.int16.subarray(first * channels, (first + count) * channels));
        } else {
          source.fill(new Float64Array(M.HEAPU8.buffer, inAt, count * channels), first, count);
        }
        while (pushed < count) {
          const at = inAt + pushed * channels * (job.int16 ? 2 : 8);
          pushed += job.int16 ? M._nsq_push_int16(converter, at, count - pushed)
                              : M._nsq_push_double(converter, at, count - pushed);
          receive();
        }
        analyse(false);
        if (progress) progress((first + count) / frames);
      }
      M._nsq_finish(converter, 0);
      receive();
      if (taken !== frames) throw new Error("the converter gave " + taken + " frames of " + frames);
      analyse(true);
      const result = { codes };
      if (analysis) {
        result.rounded = rounded;
        result.analysis = spectrumOf(M, analysis, job.rate, blocks);
      }
      return result;
    } finally {
      M._free(inAt);
      M._free(codesAt);
      if (analysisIn) M._free(analysisIn);
      if (analysisShaped) M._free(analysisShaped);
      if (analysisRounded) M._free(analysisRounded);
      if (analysis) M._nsw_analysis_delete(analysis);
      M._nsq_delete(converter);
    }
  }

  // The analysis' sums, copied out of the module: { rate, blocks,
  // segmentBlocks, segments, sums: Float64Array [segment][kind][bin] with the
  // kinds threshold, signal, shaped error, rounded error, quiet:
  // Float64Array [bin] }, powers relative to a full-scale sine's bin.
  function spectrumOf(M, analysis, rate, blocks) {
    const segments = M._nsw_analysis_segments(analysis);
    const sums = new Float64Array(segments * KINDS * BINS);
    sums.set(new Float64Array(M.HEAPU8.buffer, M._nsw_analysis_sums(analysis), segments * KINDS * BINS));
    const quiet = new Float64Array(BINS);
    quiet.set(new Float64Array(M.HEAPU8.buffer, M._nsw_analysis_quiet(analysis), BINS));
    return { rate, blocks, segmentBlocks: M._nsw_analysis_segment_blocks(analysis), segments, sums, quiet };
  }

  // The 8-bit WAV file: the converter's 44-byte header, the codes, and the
  // pad byte that follows an odd-sized data chunk.
  function wavFile(M, rate, channels, codes) {
    const frames = codes.length / channels;
    const headerAt = allocate(M, 44);
    try {
      if (!M._nsw_wav_header(headerAt, rate, channels, frames)) throw new Error("too long for a WAV file");
      const file = new Uint8Array(44 + codes.length + (codes.length & 1));
      file.set(new Uint8Array(M.HEAPU8.buffer, headerAt, 44));
      file.set(codes, 44);
      return file;
    } finally {
      M._free(headerAt);
    }
  }

  return { readWav16, simdRows, convert, wavFile, BLOCK, KINDS, BINS };
})();

if (typeof module !== "undefined") module.exports = NsquantConvert;
