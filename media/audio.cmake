# Audio pipeline: sound capture and chunking, AAC encoder worker.
target_sources(kestova_media PRIVATE audio_encoder.cpp sound_capture.cpp)
