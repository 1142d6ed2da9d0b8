// The decode plan of a sequential scan: the per-block choices of an MCU made
// once for the scan (tables, predictor, quantiser or plane of each block in
// order), and the MCU decode that follows it, for every sequential driver and
// mode. Where the processor's fill goes with the joined look-up
// (choose_joined_decode), the transform family is the direct one and the run
// is long enough to repay it, each distinct DC and AC table also gets its
// joined look-up, and each block is decoded and dequantised in one pass.
#include "codec/codec.h"
#include "codec/decoder/decoder.h"

namespace vantorel {

namespace {

// The joined look-up of `table`, built on first use; null when all are taken.
const JOINED_HUFF_TABLE* joined_for(DECODE_PLAN* plan, const HUFF_DECODE_TABLE* table) {
    for (int32_t i = 0; i < plan->joined_tables; ++i)
        if (plan->joined_source[i] == table) return &plan->joined_table[i];
    if (plan->joined_tables == DECODE_PLAN::MAX_JOINED) return nullptr;
    const int32_t i = plan->joined_tables++;
    plan->joined_source[i] = table;
    build_joined_table(table, &plan->joined_table[i]);
    return &plan->joined_table[i];
}

// The joined DC look-up of `table`, likewise.
const JOINED_DC_TABLE* joined_dc_for(DECODE_PLAN* plan, const HUFF_DECODE_TABLE* table) {
    for (int32_t i = 0; i < plan->joined_dc_tables; ++i)
        if (plan->joined_dc_source[i] == table) return &plan->joined_dc_table[i];
    if (plan->joined_dc_tables == DECODE_PLAN::MAX_JOINED) return nullptr;
    const int32_t i = plan->joined_dc_tables++;
    plan->joined_dc_source[i] = table;
    build_joined_dc_table(table, &plan->joined_dc_table[i]);
    return &plan->joined_dc_table[i];
}

}  // namespace

void plan_decode(const SCAN_INFO* scan, JPEG_PROPERTIES* props, const SCAN_LAYOUT& layout, int64_t mcus,
                 DECODE_PLAN* plan) {
    const STAGE_TABLE* table = props->stage_table;
    plan->decode = table->decode_block;
    plan->dequantize = table->active_dequantize;
    plan->props = props;
    plan->layout = &layout;
    plan->coefficients = layout.coefficient_mode != 0;
    plan->joined_tables = 0;
    plan->joined_dc_tables = 0;
    int32_t n = 0;
    const bool single = layout.component_count == 1;
    for (int32_t i = 0; i < layout.component_count; ++i) {
        const SCAN_COMPONENT& comp = scan->components[i];
        // A one-component scan has one block per MCU, at the MCU's own place.
        const int32_t h = single ? 1 : layout.h_samp[i];
        for (int32_t b = 0; b < layout.blocks[i] && n < MAX_MCU_BLOCKS; ++b) {
            plan->block[n++] = {comp.dc_table,
                                comp.ac_table,
                                comp.quant_table->quant_values,
                                i,
                                nullptr,
                                nullptr,
                                layout.frame_index[i],
                                h,
                                single ? 0 : b % h,
                                single ? 1 : layout.v_samp[i],
                                single ? 0 : b / h};
        }
    }
    plan->blocks = n;
    // A table costs about as much to build as decoding a few dozen blocks, and a
    // caller asking for interrupts gets one MCU per call, so short runs keep
    // to the installed routines.
    plan->joined = !plan->coefficients && choose_joined_decode(props->processor_variant) &&
                   props->idct_family == 1 && props->interrupt_request == 0 && mcus * n >= 1024;
    for (int32_t b = 0; plan->joined && b < n; ++b) {
        auto& p = plan->block[b];
        p.joined = p.ac != nullptr ? joined_for(plan, p.ac) : nullptr;
        p.dc_joined = kJoinedDcLookUp && p.dc != nullptr ? joined_dc_for(plan, p.dc) : nullptr;
        if (p.joined == nullptr || (kJoinedDcLookUp && p.dc_joined == nullptr)) plan->joined = false;
    }
}

JPEG_STATUS decode_planned_mcu(BYTE_SOURCE* source, SCAN_INFO* scan, const DECODE_PLAN& plan, int32_t col,
                               int32_t row, int16_t* block) {
    if (plan.joined) return decode_mcu_joined(source, scan, plan, block);
    for (int32_t b = 0; b < plan.blocks; ++b, block += 64) {
        const auto& p = plan.block[b];
        int16_t predictor = static_cast<int16_t>(scan->dc_predictors[p.component]);
        const JPEG_STATUS status = plan.decode(source, p.dc, p.ac, &predictor, block);
        scan->dc_predictors[p.component] = predictor;
        if (status < 0) return status;
        if (plan.coefficients)
            store_block_in_plane(plan.props, plan.layout, p.frame_index, col * p.across + p.right,
                                 row * p.down + p.below, block);
        else
            plan.dequantize(block, p.quant);
    }
    return STATUS_SUCCESS;
}

}  // namespace vantorel
