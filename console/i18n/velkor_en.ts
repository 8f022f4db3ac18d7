<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AutoDetection</name>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Trying: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Tried: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>收到: <byte value="xd"/>
    </source>
        <translation>Received: <byte value="xd"/>
    </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>    不是模块的应答, 继续查找</source>
        <translation>    Not a module&apos;s reply; searching on</translation>
    </message>
</context>
<context>
    <name>CalibrationDialog</name>
    <message>
        <source>偏移校准</source>
        <translation>Offset calibration</translation>
    </message>
    <message>
        <source>参考温度</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source> °C</source>
        <translation> °C</translation>
    </message>
    <message>
        <source>采样次数</source>
        <translation>Samples</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>开始测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>恢复原值</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>传感器错误</source>
        <translation>Sensor error</translation>
    </message>
    <message>
        <source>不稳定 (波动 %1 °C)</source>
        <translation>Unstable (spread %1 °C)</translation>
    </message>
    <message>
        <source>超出范围 (%1)</source>
        <translation>Out of range (%1)</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>平均值</source>
        <translation>Average</translation>
    </message>
    <message>
        <source>波动</source>
        <translation>Spread</translation>
    </message>
    <message>
        <source>当前偏移</source>
        <translation>Offset now</translation>
    </message>
    <message>
        <source>新偏移</source>
        <translation>New offset</translation>
    </message>
    <message>
        <source>残差</source>
        <translation>Residual</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>采样中…</source>
        <translation>Sampling…</translation>
    </message>
    <message>
        <source>测量完成，按“写入”设置新偏移。</source>
        <translation>Measured. Press “Write” to set the new offsets.</translation>
    </message>
    <message>
        <source>没有可校准的通道。</source>
        <translation>No channel can be calibrated.</translation>
    </message>
    <message>
        <source>写入中…</source>
        <translation>Writing…</translation>
    </message>
    <message>
        <source>记录已写入 %1</source>
        <translation>Recorded in %1</translation>
    </message>
    <message>
        <source>无法写入记录 %1：%2</source>
        <translation>Cannot write the record %1: %2</translation>
    </message>
    <message>
        <source>恢复中…</source>
        <translation>Restoring…</translation>
    </message>
    <message>
        <source>已恢复原值。</source>
        <translation>The previous offsets are back.</translation>
    </message>
    <message>
        <source>模块拒绝 (异常码 %1)</source>
        <translation>refused by the module (exception code %1)</translation>
    </message>
    <message>
        <source>无应答或应答错误</source>
        <translation>no reply, or a bad one</translation>
    </message>
    <message>
        <source>通讯失败：%1 (%2)</source>
        <translation>Communication failed: %1 (%2)</translation>
    </message>
    <message>
        <source>回读不一致：%1</source>
        <translation>Read-back differs: %1</translation>
    </message>
    <message>
        <source>漂移</source>
        <translation>Drift</translation>
    </message>
    <message>
        <source>CH%1的参考温度无效! 应为%2到%3 °C。</source>
        <translation>The reference of CH%1 is not valid! It must be %2 to %3 °C.</translation>
    </message>
    <message>
        <source>已写入，但%1的读数没有随新偏移变化。</source>
        <translation>Written, but the readings of %1 did not move with the new offset.</translation>
    </message>
    <message>
        <source>已写入，但%1的温度在测量后变化了，参考温度已不准：请待稳定后重新校准。</source>
        <translation>Written, but the temperature of %1 changed after the measure, so the reference no longer holds: calibrate again once it is steady.</translation>
    </message>
    <message>
        <source>已写入，新偏移已生效，温度稳定。</source>
        <translation>Written; the new offsets took effect and the temperature held steady.</translation>
    </message>
    <message>
        <source>读取随机ID</source>
        <translation>reading the random ID</translation>
    </message>
    <message>
        <source>读取偏移值</source>
        <translation>reading the offsets</translation>
    </message>
    <message>
        <source>读取温度</source>
        <translation>reading the temperatures</translation>
    </message>
    <message>
        <source>写入偏移值</source>
        <translation>writing the offsets</translation>
    </message>
    <message>
        <source>回读偏移值</source>
        <translation>reading the offsets back</translation>
    </message>
    <message>
        <source>写回原偏移值</source>
        <translation>writing the previous offsets</translation>
    </message>
    <message>
        <source>采样间隔</source>
        <translation>Sample interval</translation>
    </message>
    <message>
        <source>通道表</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>勾选的通道参与校准；参考温度可逐个修改</source>
        <translation>Ticked channels are calibrated; each may have a reference of its own</translation>
    </message>
    <message>
        <source>测量进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>复选框：勾选的通道参与校准</source>
        <translation>Check box: ticked channels are calibrated</translation>
    </message>
</context>
<context>
    <name>CommissionPage</name>
    <message>
        <source>模板…</source>
        <translation>Template…</translation>
    </message>
    <message>
        <source>每个模块写入的配置文件</source>
        <translation>The configuration file every module gets</translation>
    </message>
    <message>
        <source>模板文件</source>
        <translation>Template file</translation>
    </message>
    <message>
        <source>计划…</source>
        <translation>Plan…</translation>
    </message>
    <message>
        <source>每行一个模块的CSV文件：站号、标签和个别设置</source>
        <translation>A CSV file with one module a row: station, tag and its own settings</translation>
    </message>
    <message>
        <source>计划文件</source>
        <translation>Plan file</translation>
    </message>
    <message>
        <source>报告…</source>
        <translation>Report…</translation>
    </message>
    <message>
        <source>每配置一个模块追加一行的CSV文件</source>
        <translation>A CSV file that gets a row for every module handled</translation>
    </message>
    <message>
        <source>报告文件</source>
        <translation>Report file</translation>
    </message>
    <message>
        <source>当前站号</source>
        <translation>Current station</translation>
    </message>
    <message>
        <source>当前标签</source>
        <translation>Current tag</translation>
    </message>
    <message>
        <source>批量配置状态</source>
        <translation>Batch status</translation>
    </message>
    <message>
        <source>配置计划</source>
        <translation>Plan</translation>
    </message>
    <message>
        <source>计划中的模块及其结果</source>
        <translation>The plan&apos;s modules and how each came out</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>标签…</source>
        <translation>Labels…</translation>
    </message>
    <message>
        <source>无法以 %1 打开端口</source>
        <translation>The port does not open at %1</translation>
    </message>
    <message>
        <source>计划中的模块都已完成</source>
        <translation>Every module of the plan is done already</translation>
    </message>
    <message>
        <source>正在停止：等当前请求完成</source>
        <translation>Stopping: the request under way finishes first</translation>
    </message>
    <message>
        <source>，CH%1 传感器开路或短路</source>
        <translation>, CH%1 sensor open or shorted</translation>
    </message>
    <message>
        <source>已中断</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>读取温度失败</source>
        <translation>reading the temperatures failed</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>计划中的模块全部完成</source>
        <translation>Every module of the plan is done</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>站号 %1</source>
        <translation>Station %1</translation>
    </message>
    <message>
        <source>请放入模块（等待站号 0 以 %1 应答）</source>
        <translation>Put a module in the jig (waiting for station 0 to answer at %1)</translation>
    </message>
    <message>
        <source>读取配置…</source>
        <translation>Reading the configuration…</translation>
    </message>
    <message>
        <source>写入配置…</source>
        <translation>Writing the configuration…</translation>
    </message>
    <message>
        <source>重启模块…</source>
        <translation>Restarting the module…</translation>
    </message>
    <message>
        <source>回读核对…</source>
        <translation>Reading back…</translation>
    </message>
    <message>
        <source>读取温度…</source>
        <translation>Reading the temperatures…</translation>
    </message>
    <message>
        <source>完成%1，请取出模块</source>
        <translation>Done%1: take the module out</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>done</translation>
    </message>
    <message>
        <source>失败：%1</source>
        <translation>failed: %1</translation>
    </message>
    <message>
        <source>待配置</source>
        <translation>to do</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>无法写入标签 %1：%2</source>
        <translation>Cannot write the labels %1: %2</translation>
    </message>
    <message>
        <source>标签</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>（未选择）</source>
        <translation>(none chosen)</translation>
    </message>
    <message>
        <source>选好模板、计划和报告，把串口以模块的出厂设置打开，然后按“开始”。</source>
        <translation>Choose a template, a plan and a report, open the port at the modules&apos; factory settings, then press “Start”.</translation>
    </message>
    <message>
        <source>模板 %1 不是模块配置：%2</source>
        <translation>The template %1 is no module configuration: %2</translation>
    </message>
    <message numerus="yes">
        <source>已写入 %n 个标签到 %1</source>
        <translation>
            <numerusform>%n label written to %1</numerusform>
            <numerusform>%n labels written to %1</numerusform>
        </translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Records…</translation>
    </message>
    <message>
        <source>每个完成的模块在此文件夹留下记录：JSON文件和一页PDF证书</source>
        <translation>Each module done leaves its record in this folder: a JSON file and a one-page PDF certificate</translation>
    </message>
    <message>
        <source>模块记录文件夹</source>
        <translation>Module records folder</translation>
    </message>
    <message>
        <source>从第</source>
        <translation>Start at label</translation>
    </message>
    <message>
        <source>标签起始位置</source>
        <translation>Label start position</translation>
    </message>
    <message>
        <source>用过一部分的标签纸上第一个空白标签的位置（从左到右、从上到下数）</source>
        <translation>The first blank label of a partly used sheet (counted across, then down)</translation>
    </message>
    <message>
        <source> 个标签起</source>
        <translation> of the sheet</translation>
    </message>
    <message>
        <source>全部已完成的模块</source>
        <translation>All modules done</translation>
    </message>
    <message>
        <source>不勾选时只打印本次运行完成的模块</source>
        <translation>Unticked, only the modules done in this run are printed</translation>
    </message>
    <message>
        <source>把完成的模块的标签写成PDF（A4，每页3×8）</source>
        <translation>Writes labels for the modules done as a PDF (A4, 3 × 8 a page)</translation>
    </message>
    <message>
        <source>无法写入模块记录 %1</source>
        <translation>Cannot write the module record %1</translation>
    </message>
    <message>
        <source>无法写入模块记录 %1：%2</source>
        <translation>Cannot write the module record %1: %2</translation>
    </message>
    <message>
        <source>没有要打印标签的模块</source>
        <translation>No modules to label</translation>
    </message>
    <message>
        <source>（不保存记录）</source>
        <translation>(no records kept)</translation>
    </message>
    <message>
        <source>已扫描序列号 %1</source>
        <translation>Serial %1 scanned</translation>
    </message>
    <message>
        <source>第 %1 行：站号 %2 CH%3 偏移 %4 °C</source>
        <translation>line %1: station %2, CH%3 offset %4 °C</translation>
    </message>
    <message>
        <source>计划中有超过 ±10 °C 的偏移：
%1
仍然使用？</source>
        <translation>The plan has offsets beyond ±10 °C:
%1
Use them anyway?</translation>
    </message>
    <message>
        <source>读取%1失败</source>
        <translation>reading the %1 failed</translation>
    </message>
    <message>
        <source>写入%1失败</source>
        <translation>writing the %1 failed</translation>
    </message>
    <message>
        <source>模块未保存%1：是否写保护？</source>
        <translation>the module did not keep its %1: write-protected?</translation>
    </message>
    <message>
        <source>重启命令无应答</source>
        <translation>no reply to the restart command</translation>
    </message>
    <message>
        <source>重启后以 %1 未应答</source>
        <translation>no answer after the restart at %1</translation>
    </message>
    <message>
        <source>随机码未变：模块未重启</source>
        <translation>random ID unchanged: the module did not restart</translation>
    </message>
    <message>
        <source>回读与计划不符：%1</source>
        <translation>read back differs from the plan: %1</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>失败：%1，请取出模块</source>
        <translation>Failed: %1. Take the module out</translation>
    </message>
    <message>
        <source>进行中</source>
        <translation>in progress</translation>
    </message>
    <message>
        <source>进行中（上一个模块失败：%1）</source>
        <translation>in progress (the last module failed: %1)</translation>
    </message>
    <message>
        <source>扫码枪：扫描模块序列号后回车</source>
        <translation>Barcode scanner: scan the module&apos;s serial, then Enter</translation>
    </message>
    <message>
        <source>模块序列号</source>
        <translation>Module serial</translation>
    </message>
    <message>
        <source>扫码枪输入的序列号，写入报告的 serial 列</source>
        <translation>The serial from the barcode scanner, written to the report&apos;s serial column</translation>
    </message>
</context>
<context>
    <name>ConfigDialog</name>
    <message>
        <source>模块配置</source>
        <translation>Module configuration</translation>
    </message>
    <message>
        <source>读取模块</source>
        <translation>Read module</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>打开文件…</source>
        <translation>Open file…</translation>
    </message>
    <message>
        <source>写入差异</source>
        <translation>Write differences</translation>
    </message>
    <message>
        <source>比较两个模块</source>
        <translation>Compare two modules</translation>
    </message>
    <message>
        <source>波特率、校验和停止位在模块重启后生效。</source>
        <translation>Baud rate, parity and stop bits take effect when the module restarts.</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>查找站点</source>
        <translation>Find stations</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>模块配置 (*.json)</source>
        <translation>Module configuration (*.json)</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save configuration</translation>
    </message>
    <message>
        <source>打开配置文件</source>
        <translation>Open a configuration file</translation>
    </message>
    <message>
        <source>勾选后“写入差异”才写入站地址</source>
        <translation>Tick it for “Write differences” to write the station address</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>读取站 %1 …</source>
        <translation>Reading station %1 …</translation>
    </message>
    <message>
        <source>已读取站 %1 作为模块 B。</source>
        <translation>Station %1 read as module B.</translation>
    </message>
    <message>
        <source>已读取站 %1。</source>
        <translation>Station %1 read.</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
    <message>
        <source>已保存 %1</source>
        <translation>Saved %1</translation>
    </message>
    <message>
        <source>无法读取配置文件 %1：%2</source>
        <translation>Cannot read the configuration file %1: %2</translation>
    </message>
    <message>
        <source>已打开 %1</source>
        <translation>Opened %1</translation>
    </message>
    <message>
        <source>没有需要写入的差异。</source>
        <translation>Nothing differs: nothing to write.</translation>
    </message>
    <message>
        <source>站地址已改为 %1。</source>
        <translation>The station address is now %1.</translation>
    </message>
    <message>
        <source>模块拒绝 (异常码 %1)</source>
        <translation>refused by the module (exception code %1)</translation>
    </message>
    <message>
        <source>无应答或应答错误</source>
        <translation>no reply, or a bad one</translation>
    </message>
    <message>
        <source>通讯失败：%1 (%2)</source>
        <translation>Communication failed: %1 (%2)</translation>
    </message>
    <message>
        <source>站 %1 已作为模块 A。改站地址或换接另一模块后按“读取模块”。</source>
        <translation>Station %1 is kept as module A. Change the station or connect another module, then press “Read module”.</translation>
    </message>
    <message>
        <source>项目</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>模块 B</source>
        <translation>Module B</translation>
    </message>
    <message>
        <source>模块</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>模块 A</source>
        <translation>Module A</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>差异</source>
        <translation>Differs</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>confirmed</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>not confirmed</translation>
    </message>
    <message>
        <source>配置表</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>模块的各项设置，与文件或另一模块比较</source>
        <translation>The module&apos;s settings, beside a file&apos;s or another module&apos;s</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>复选框：勾选后“写入差异”才写入站地址</source>
        <translation>Check box: tick it for “Write differences” to write the station address</translation>
    </message>
    <message>
        <source>单个模块</source>
        <translation>One module</translation>
    </message>
    <message>
        <source>批量配置</source>
        <translation>Batch</translation>
    </message>
    <message>
        <source>打开模板</source>
        <translation>Open a template</translation>
    </message>
    <message>
        <source>打开配置计划</source>
        <translation>Open a plan</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>配置报告（追加）</source>
        <translation>Commissioning report (appended to)</translation>
    </message>
    <message>
        <source>保存标签</source>
        <translation>Save the labels</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>单个模块或批量配置</source>
        <translation>One module or a batch</translation>
    </message>
    <message numerus="yes">
        <source>写入 %n 项…</source>
        <translation>
            <numerusform>Writing %n item…</numerusform>
            <numerusform>Writing %n items…</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>已写入 %n 项，</source>
        <translation>
            <numerusform>%n item written, </numerusform>
            <numerusform>%n items written, </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>回读确认 %n 项。</source>
        <translation>
            <numerusform>%n confirmed by reading back.</numerusform>
            <numerusform>%n confirmed by reading back.</numerusform>
        </translation>
    </message>
    <message>
        <source>模块记录文件夹</source>
        <translation>Module records folder</translation>
    </message>
</context>
<context>
    <name>DirectionMenu</name>
    <message>
        <source>RS-485 方向</source>
        <translation>RS-485 direction</translation>
    </message>
    <message>
        <source>适配器自动切换</source>
        <translation>The adapter switches by itself</translation>
    </message>
    <message>
        <source>驱动程序的 RS-485 模式 (Linux)</source>
        <translation>The driver&apos;s RS-485 mode (Linux)</translation>
    </message>
    <message>
        <source>程序切换 RTS, 发送时为高</source>
        <translation>This program switches RTS, high to send</translation>
    </message>
    <message>
        <source>程序切换 RTS, 发送时为低</source>
        <translation>This program switches RTS, low to send</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>高</source>
        <translation>high</translation>
    </message>
    <message>
        <source>低</source>
        <translation>low</translation>
    </message>
    <message>
        <source>%1: 驱动程序的 RS-485 模式已开启: 发送时 RTS 为%2, 发送后为%3, 发送前等待 %4 ms, 发送后等待 %5 ms, 发送时%6</source>
        <translation>%1: the driver&apos;s RS-485 mode is on: RTS %2 while sending and %3 after, %4 ms before sending and %5 ms after, %6 while sending</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>receiving</translation>
    </message>
    <message>
        <source>不接收</source>
        <translation>not receiving</translation>
    </message>
    <message>
        <source>%1: 由驱动程序切换 RTS, 发送时为高</source>
        <translation>%1: the driver switches RTS, high while it sends</translation>
    </message>
    <message>
        <source>%1: 由本程序切换 RTS, 发送时为%2, 发送器空后释放; 发送前等待 %3 ms, 发送后等待 %4 ms</source>
        <translation>%1: this program switches RTS, %2 to send, released once the transmitter is empty; %3 ms before sending and %4 ms after</translation>
    </message>
    <message>
        <source>%1 的驱动程序没有 RS-485 模式 (它拒绝了 %2)</source>
        <translation>%1&apos;s driver has no RS-485 mode (it refuses %2)</translation>
    </message>
    <message>
        <source>%1 的驱动程序接受了 RS-485 配置, 却没有开启该模式</source>
        <translation>%1&apos;s driver took the RS-485 configuration but left the mode off</translation>
    </message>
    <message>
        <source>%1 没有可切换的 RTS 线 (驱动程序拒绝了 %2, 伪终端就是如此)</source>
        <translation>%1 has no RTS line to switch (its driver refuses %2, as a pseudo-terminal&apos;s does)</translation>
    </message>
    <message>
        <source>驱动程序的 RS-485 模式只有 Linux 才有; 在这里请选择程序切换 RTS</source>
        <translation>The driver&apos;s RS-485 mode is Linux&apos;s; here choose that this program switches RTS</translation>
    </message>
    <message>
        <source>%1 是设备服务器的端口, 由设备服务器自行切换方向; 请选择适配器自动切换</source>
        <translation>%1 is a device server&apos;s port: the server switches its own direction; choose that the adapter switches</translation>
    </message>
    <message>
        <source>%1: %2 失败</source>
        <translation>%1: %2 failed</translation>
    </message>
    <message>
        <source>%1。串口未打开, 未发送任何数据。</source>
        <translation>%1. The port is not open; nothing was sent.</translation>
    </message>
    <message>
        <source>发送前后的等待…</source>
        <translation>Delays before and after sending…</translation>
    </message>
    <message>
        <source>适配器自动切换时没有等待</source>
        <translation>No delays when the adapter switches</translation>
    </message>
    <message>
        <source>发送前等待 %1 ms, 发送后等待 %2 ms</source>
        <translation>%1 ms before sending, %2 ms after</translation>
    </message>
</context>
<context>
    <name>FileRefusal</name>
    <message>
        <source>文件大于1 MiB，不是模块配置</source>
        <translation>larger than 1 MiB: no module configuration</translation>
    </message>
    <message>
        <source>不是JSON (第 %1 行第 %2 列：%3)</source>
        <translation>not JSON (line %1, column %2: %3)</translation>
    </message>
    <message>
        <source>不是配置 (文件是JSON列表)</source>
        <translation>not a configuration (the file holds a JSON list)</translation>
    </message>
    <message>
        <source>不是模块配置（“format”不是“%1”）</source>
        <translation>not a module configuration (&quot;format&quot; is not &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>“version”应为数字（本程序读取版本 %1）</source>
        <translation>&quot;version&quot; must be a number (this program reads version %1)</translation>
    </message>
    <message>
        <source>文件是配置版本 %1，本程序只读取版本 %2</source>
        <translation>the file is configuration version %1; this program reads version %2 only</translation>
    </message>
    <message>
        <source>未知的字段“%1”</source>
        <translation>unknown field &quot;%1&quot;</translation>
    </message>
    <message>
        <source>“station”应为 %1 到 %2 的数字</source>
        <translation>&quot;station&quot; must be a number from %1 to %2</translation>
    </message>
    <message>
        <source>“randomId”应为 0 到 65535 的数字</source>
        <translation>&quot;randomId&quot; must be a number from 0 to 65535</translation>
    </message>
    <message>
        <source>“baud”应为模块支持的波特率</source>
        <translation>&quot;baud&quot; must be a rate the module runs at</translation>
    </message>
    <message>
        <source>“baudIndex”应为 0 到 %1，且不能与“baud”同时出现</source>
        <translation>&quot;baudIndex&quot; must be 0 to %1, and not with &quot;baud&quot;</translation>
    </message>
    <message>
        <source>“parity”应为 none、odd 或 even</source>
        <translation>&quot;parity&quot; must be none, odd or even</translation>
    </message>
    <message>
        <source>“stopBits”应为 1、1.5 或 2</source>
        <translation>&quot;stopBits&quot; must be 1, 1.5 or 2</translation>
    </message>
    <message>
        <source>“channels”应为列表</source>
        <translation>&quot;channels&quot; must be a list</translation>
    </message>
    <message>
        <source>每个通道都需要“channel”：1 到 %1</source>
        <translation>each channel needs &quot;channel&quot;: 1 to %1</translation>
    </message>
    <message>
        <source>CH%1 出现了两次</source>
        <translation>CH%1 is named twice</translation>
    </message>
    <message>
        <source>CH%1：未知的字段“%2”</source>
        <translation>CH%1: unknown field &quot;%2&quot;</translation>
    </message>
    <message>
        <source>CH%1 偏移应为 -3276.8 到 3276.7 的数字</source>
        <translation>CH%1 offset must be a number from -3276.8 to 3276.7</translation>
    </message>
    <message>
        <source>CH%1 类型应为 PT100 或 PT1000</source>
        <translation>CH%1 type must be PT100 or PT1000</translation>
    </message>
    <message>
        <source>不是文件</source>
        <translation>not a file</translation>
    </message>
    <message>
        <source>文件大于 %1 MiB，不是配置计划</source>
        <translation>larger than %1 MiB: no commissioning plan</translation>
    </message>
    <message>
        <source>文件大于 %1 MiB，不是配置报告</source>
        <translation>larger than %1 MiB: no commissioning report</translation>
    </message>
    <message>
        <source>引号括起的字段没有结束</source>
        <translation>a quoted field is not closed</translation>
    </message>
    <message>
        <source>第 %1 个字段的右引号后还有文字</source>
        <translation>text after the closing quote of field %1</translation>
    </message>
    <message>
        <source>文字不是 UTF-8 编码（请把计划另存为“CSV UTF-8”）</source>
        <translation>text that is not UTF-8 (save the plan as CSV UTF-8)</translation>
    </message>
    <message>
        <source>文字不是 UTF-8 编码</source>
        <translation>text that is not UTF-8</translation>
    </message>
    <message>
        <source>文件是空的：计划的第一行应为列名</source>
        <translation>the file is empty: a plan needs a header row naming its columns</translation>
    </message>
    <message>
        <source>第 %1 列没有列名</source>
        <translation>column %1 has no name</translation>
    </message>
    <message>
        <source>未知的列“%1”</source>
        <translation>unknown column &quot;%1&quot;</translation>
    </message>
    <message>
        <source>列“%1”出现了两次</source>
        <translation>column &quot;%1&quot; appears twice</translation>
    </message>
    <message>
        <source>没有“station”列</source>
        <translation>no &quot;station&quot; column</translation>
    </message>
    <message numerus="yes">
        <source>有 %n 个字段，而表头有 %1 个</source>
        <translation>
            <numerusform>%n field where the header has %1</numerusform>
            <numerusform>%n fields where the header has %1</numerusform>
        </translation>
    </message>
    <message>
        <source>没有站号</source>
        <translation>no station</translation>
    </message>
    <message>
        <source>站号“%1”无效：应为 %2 到 %3 的整数</source>
        <translation>bad station &quot;%1&quot;: must be a whole number from %2 to %3</translation>
    </message>
    <message>
        <source>站号 %1 超出 %2 到 %3</source>
        <translation>station %1 is outside %2-%3</translation>
    </message>
    <message>
        <source>%1“%2”无效：应为以下之一：%3</source>
        <translation>bad %1 &quot;%2&quot;: must be one of %3</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1“%2”无效：应为 none、odd 或 even</source>
        <translation>bad %1 &quot;%2&quot;: must be none, odd or even</translation>
    </message>
    <message>
        <source>%1“%2”无效：应为 1、1.5 或 2</source>
        <translation>bad %1 &quot;%2&quot;: must be 1, 1.5 or 2</translation>
    </message>
    <message>
        <source>%1“%2”无效：应为 PT100 或 PT1000</source>
        <translation>bad %1 &quot;%2&quot;: must be PT100 or PT1000</translation>
    </message>
    <message>
        <source>站号 %1 重复（第一次在第 %2 行）</source>
        <translation>station %1 again (first on line %2)</translation>
    </message>
    <message>
        <source>没有模块：计划只有表头一行</source>
        <translation>no modules: the plan has a header row only</translation>
    </message>
    <message>
        <source>不是配置报告（第一行不是“%1”）</source>
        <translation>not a commissioning report (the first line is not &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>结果“%1”无效：应为 ok 或 failed</source>
        <translation>bad result &quot;%1&quot;: must be ok or failed</translation>
    </message>
    <message>
        <source>无法读取计划文件 %1：%2</source>
        <translation>Cannot read the plan %1: %2</translation>
    </message>
    <message>
        <source>无法读取报告 %1：%2</source>
        <translation>Cannot read the report %1: %2</translation>
    </message>
    <message>
        <source>无法写入报告 %1：%2</source>
        <translation>Cannot write the report %1: %2</translation>
    </message>
    <message>
        <source>计划文件 %1 第 %2 行有误：%3</source>
        <translation>The plan %1 is wrong at line %2: %3</translation>
    </message>
    <message>
        <source>报告 %1 第 %2 行有误：%3</source>
        <translation>The report %1 is wrong at line %2: %3</translation>
    </message>
    <message>
        <source>计划文件 %1 有误：%2</source>
        <translation>The plan %1 is wrong: %2</translation>
    </message>
    <message>
        <source>报告 %1 有误：%2</source>
        <translation>The report %1 is wrong: %2</translation>
    </message>
    <message>
        <source>%1“%2”无效：应为十进制的 °C 值，%3 到 %4</source>
        <translation>bad %1 &quot;%2&quot;: must be °C as a decimal number, from %3 to %4</translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>串口关闭时，在COM1到COM16上以300到38400波特率查找模块，找到的串口和波特率选在通迅口面板中。只能接一个设备。</source>
        <translation>With the port closed, looks for a module on COM1 to COM16 at 300 to 38400 bit/s and selects the port and rate that answered in the Port panel. Connect one module only.</translation>
    </message>
    <message>
        <source>按间隔读取所有温度并画出曲线，可导出CSV和PNG。</source>
        <translation>Reads all eight temperatures at an interval and draws them; exports CSV and PNG.</translation>
    </message>
    <message>
        <source>在已知的参考温度下测量各通道，算出并写入新的偏移值，每次校准都记录下来。</source>
        <translation>Measures the channels at a known reference temperature, works out and writes new offsets, and records every calibration.</translation>
    </message>
    <message>
        <source>本窗口。</source>
        <translation>This window.</translation>
    </message>
    <message>
        <source>右键</source>
        <translation>Right-click</translation>
    </message>
    <message>
        <source>窗口空白处：所有附加功能及语言选择。通迅口、实时温度、偏移值设置和站地址面板上：该面板的附加功能。</source>
        <translation>On the window where no control takes it: every addition and the language. On the Port, Live temperature, Offsets and Station address panels: that panel&apos;s addition.</translation>
    </message>
    <message>
        <source>以英文或中文启动；不改变保存的选择。</source>
        <translation>Starts in English or Chinese; the stored choice stays.</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>%1：[Config] ComPort、Baudrate 和 Language。</source>
        <translation>%1: [Config] ComPort, Baudrate and Language.</translation>
    </message>
    <message>
        <source>校准记录</source>
        <translation>Calibration record</translation>
    </message>
    <message>
        <source>串口目录</source>
        <translation>Ports folder</translation>
    </message>
    <message>
        <source>%1：名为COMn的符号链接指定COMn对应的设备或网络地址。</source>
        <translation>%1: a symbolic link named COMn names the device or network address of COMn.</translation>
    </message>
    <message>
        <source>串口文件</source>
        <translation>Ports file</translation>
    </message>
    <message>
        <source>%1：[Ports] 一节中的 COMn=地址 指定COMn对应的设备或网络地址。</source>
        <translation>%1: a line COMn=ADDRESS in its [Ports] section names the device or network address of COMn.</translation>
    </message>
    <message>
        <source>权限：串口设备属于dialout组。执行一次 sudo usermod -aG dialout $USER，然后重新登录。</source>
        <translation>Permission: serial devices belong to the group dialout. Run sudo usermod -aG dialout $USER once, then log out and in again.</translation>
    </message>
    <message>
        <source>brltty（盲文显示驱动）会占用许多CH340和CP210x USB转换器，/dev/ttyUSB0随即消失。没有盲文显示器时：sudo apt remove brltty。</source>
        <translation>brltty (a Braille display driver) claims many CH340 and CP210x USB adapters, so /dev/ttyUSB0 vanishes again. Without a Braille display: sudo apt remove brltty.</translation>
    </message>
    <message>
        <source>ModemManager在新的/dev/ttyACM*设备出现后会探测几秒钟，使串口忙。插入后稍等，或在没有调制解调器时执行 sudo systemctl disable --now ModemManager。</source>
        <translation>ModemManager probes a new /dev/ttyACM* device for a few seconds, which keeps the port busy. Wait a moment after plugging in, or, without a modem, run sudo systemctl disable --now ModemManager.</translation>
    </message>
    <message>
        <source>串口列表只在启动时读取一次：请先插入转换器再启动。</source>
        <translation>The port list is read once, at start: plug the adapter in first.</translation>
    </message>
    <message>
        <source>按键</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>Linux上串口打不开时</source>
        <translation>When a port will not open on Linux</translation>
    </message>
    <message>
        <source>读取、保存、比较并写入模块的全部配置；查找总线上的所有站点；改了波特率等参数后重启模块时，按新参数重新打开串口。</source>
        <translation>Reads, saves, compares and writes the whole configuration of a module; finds every station on the bus; after a change of rate, parity or stop bits, reopens the port at them when the module restarts.</translation>
    </message>
    <message>
        <source>Windows上串口不出现或打不开时</source>
        <translation>When a port is missing or will not open on Windows</translation>
    </message>
    <message>
        <source>CH340/CH341和CP210x转换器在较旧的Windows上需要厂家的驱动（Windows 10和11通过Windows更新获取）；没有驱动时设备管理器显示未知设备，不出现COM口。</source>
        <translation>CH340/CH341 and CP210x adapters need their maker&apos;s driver on older Windows (Windows 10 and 11 get one through Windows Update); without it Device Manager shows an unknown device and no COM port appears.</translation>
    </message>
    <message>
        <source>Windows给每个转换器、它插过的每个USB口各分配一个COM号，号码很快超过9和20。要改成小号码：设备管理器，该端口的属性，端口设置，高级，COM端口号。</source>
        <translation>Windows gives each adapter, and each USB socket it was ever plugged into, a COM number of its own, so numbers climb past 9 and 20 quickly. To give one a small number: Device Manager, the port&apos;s Properties, Port Settings, Advanced, COM Port Number.</translation>
    </message>
    <message>
        <source>被其他程序（终端、厂家工具）占用的串口打不开，也不列出。</source>
        <translation>A port held by another program (a terminal, a vendor tool) does not open and is not listed.</translation>
    </message>
    <message>
        <source>许多两线RS-485转换器发送时不关闭接收，发出的每个字节都立即送回（回显）。程序自动识别并滤除回显，无需设置；监视记录对每个串口注明一次。回显从不当作应答：只有回显时，自动查找找不到模块，写入记为无应答。</source>
        <translation>Many two-wire RS-485 adapters keep their receiver on while sending, so every byte sent comes straight back (an echo). The program recognises the echo and leaves it out by itself, with no setting; the monitor log notes it once for each port. An echo is never taken for an answer: with only an echo, Auto search finds no module and a write counts as unanswered.</translation>
    </message>
    <message>
        <source>总线没有偏置电阻时，应答前可能多出一两个杂散字节：完整的应答照常接收，杂散字节记为“噪声”。</source>
        <translation>On a bus without bias resistors a stray byte or two may come before a reply: a reply that came whole is taken as usual, and the stray bytes are logged as noise.</translation>
    </message>
    <message>
        <source>USB转换器按延迟计时器成批交出收到的字节（FTDI默认16毫秒），每次问答都要等它。FTDI转换器的延迟计时器：设备管理器，该端口的属性，端口设置，高级，延迟计时器（毫秒），设为1。</source>
        <translation>USB adapters hand over received bytes in bursts set by a latency timer (16 ms by default on FTDI chips), which every exchange waits for. An FTDI adapter&apos;s latency timer: Device Manager, the port&apos;s Properties, Port Settings, Advanced, Latency Timer (msec); set it to 1.</translation>
    </message>
    <message>
        <source>USB转换器按延迟计时器成批交出收到的字节（FTDI默认16毫秒），每次问答都要等它。程序打开串口时请驱动使用低延迟；velkor-cli ports -v 显示FTDI转换器的延迟计时器及调低方法。</source>
        <translation>USB adapters hand over received bytes in bursts set by a latency timer (16 ms by default on FTDI chips), which every exchange waits for. The program asks the driver for low latency when it opens a port; velkor-cli ports -v shows an FTDI adapter&apos;s latency timer and how to lower it.</translation>
    </message>
    <message>
        <source>转换器的回显和延迟</source>
        <translation>Adapter echo and latency</translation>
    </message>
    <message>
        <source>帮助内容</source>
        <translation>Help text</translation>
    </message>
</context>
<context>
    <name>LineFollower</name>
    <message>
        <source>%1 bit/s、校验 %2、停止位 %3</source>
        <translation>%1 bit/s, parity %2, stop bits %3</translation>
    </message>
    <message>
        <source>已按新参数连接</source>
        <translation>Connected at the new settings</translation>
    </message>
    <message>
        <source>新参数下无应答</source>
        <translation>No reply at the new settings</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>模块将以 %1 重新启动。按新参数重新打开串口？</source>
        <translation>The module restarts at %1. Reopen the port at those settings?</translation>
    </message>
</context>
<context>
    <name>ModuleText</name>
    <message>
        <source>CH%1 偏移</source>
        <translation>CH%1 offset</translation>
    </message>
    <message>
        <source>CH%1 类型</source>
        <translation>CH%1 type</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>随机ID</source>
        <translation>Random ID</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>寄存器 0x%1</source>
        <translation>register 0x%1</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>奇</source>
        <translation>odd</translation>
    </message>
    <message>
        <source>偶</source>
        <translation>even</translation>
    </message>
    <message>
        <source>代码 %1</source>
        <translation>code %1</translation>
    </message>
</context>
<context>
    <name>OffsetPanel</name>
    <message>
        <source>CH%1的偏移值无效：请输入-3276.8到3276.7之间的数字!</source>
        <translation>The offset of CH%1 is not valid: enter a number from -3276.8 to 3276.7!</translation>
    </message>
</context>
<context>
    <name>ParameterPanel</name>
    <message>
        <source>模块站地址必须是0到65535之间的整数!</source>
        <translation>The module&apos;s station address must be a whole number from 0 to 65535!</translation>
    </message>
</context>
<context>
    <name>ReplyText</name>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>RequestEngine</name>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>发送: <byte value="xd"/>
</source>
        <translation>Sent: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>发送失败: <byte value="xd"/>
</source>
        <translation>Sending failed: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>站地址必须是0到255之间的整数!</source>
        <translation>The station address must be a whole number from 0 to 255!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Choose a value first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>校验错误: <byte value="xd"/>
</source>
        <translation>CRC error: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>接收: <byte value="xd"/>
</source>
        <translation>Received: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>正在自动查找，请稍候!</source>
        <translation>A search is running; please wait!</translation>
    </message>
    <message>
        <source>正在与模块通讯，请稍候!</source>
        <translation> is talking to the module; please wait!</translation>
    </message>
    <message>
        <source>噪声: <byte value="xd"/>
</source>
        <translation>Noise: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>迟到应答: <byte value="xd"/>
</source>
        <translation>Late reply: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>线路上数据不断, 未发送: <byte value="xd"/>
</source>
        <translation>The line never falls quiet, not sent: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>等待迟到的应答过去, 稍后发送</source>
        <translation>Waiting for a late reply to pass; the request follows</translation>
    </message>
</context>
<context>
    <name>StationScan</name>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>起始站地址</source>
        <translation>First station</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>结束站地址</source>
        <translation>Last station</translation>
    </message>
    <message>
        <source>查找站点</source>
        <translation>Find stations</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>找到的站点</source>
        <translation>Stations found</translation>
    </message>
    <message>
        <source>双击一行，把该站地址填入主窗口的站地址</source>
        <translation>Double-click a row to put its station into the main window&apos;s station box</translation>
    </message>
    <message>
        <source>查找站点…</source>
        <translation>Finding stations…</translation>
    </message>
    <message>
        <source>随机ID</source>
        <translation>Random ID</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message numerus="yes">
        <source>查找已停止，找到 %n 个站。</source>
        <translation>
            <numerusform>Search stopped; %n station found.</numerusform>
            <numerusform>Search stopped; %n stations found.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>查找完成，找到 %n 个站。</source>
        <translation>
            <numerusform>Search finished; %n station found.</numerusform>
            <numerusform>Search finished; %n stations found.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TrendWindow</name>
    <message>
        <source>温度趋势</source>
        <translation>Temperature trend</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>最近 1 分钟</source>
        <translation>Last minute</translation>
    </message>
    <message>
        <source>最近 5 分钟</source>
        <translation>Last 5 minutes</translation>
    </message>
    <message>
        <source>最近 10 分钟</source>
        <translation>Last 10 minutes</translation>
    </message>
    <message>
        <source>最近 30 分钟</source>
        <translation>Last 30 minutes</translation>
    </message>
    <message>
        <source>最近 1 小时</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>最近 6 小时</source>
        <translation>Last 6 hours</translation>
    </message>
    <message>
        <source>最近 24 小时</source>
        <translation>Last 24 hours</translation>
    </message>
    <message>
        <source>不记录轮询</source>
        <translation>Keep polls out of the log</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>导出PNG</source>
        <translation>Export PNG</translation>
    </message>
    <message>
        <source>最新</source>
        <translation>Latest</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Lowest</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Highest</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>温度 (°C)</source>
        <translation>Temperature (°C)</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>无法写入 %1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>已导出 %1</source>
        <translation>Exported %1</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <source>%1 未轮询：%2</source>
        <translation>%1 not polled: %2</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>port not open</translation>
    </message>
    <message>
        <source>正在自动查找</source>
        <translation>a search is running</translation>
    </message>
    <message>
        <source>正在与模块通讯</source>
        <translation> is talking to the module</translation>
    </message>
    <message>
        <source>正在等待应答</source>
        <translation>waiting for a reply</translation>
    </message>
    <message>
        <source>发送失败</source>
        <translation>sending failed</translation>
    </message>
    <message>
        <source>无法加载趋势图：%1</source>
        <translation>The chart cannot be loaded: %1</translation>
    </message>
    <message>
        <source>采样间隔</source>
        <translation>Sample interval</translation>
    </message>
    <message>
        <source>显示时长</source>
        <translation>Time shown</translation>
    </message>
    <message>
        <source>温度统计</source>
        <translation>Temperature statistics</translation>
    </message>
    <message>
        <source>温度趋势图</source>
        <translation>Temperature chart</translation>
    </message>
    <message>
        <source>每个通道一条曲线；点击图例隐藏或显示该通道</source>
        <translation>One line per channel; click a legend entry to hide or show its channel</translation>
    </message>
</context>
<context>
    <name>WindowMenu</name>
    <message>
        <source>右键：%1</source>
        <translation>Right-click: %1</translation>
    </message>
    <message>
        <source>帮助 (F1)</source>
        <translation>Help (F1)</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>Velkor 调试软件</source>
        <translation>Velkor Console</translation>
    </message>
    <message>
        <source>color: rgb(0, 0, 255);</source>
        <translation>color: rgb(0, 0, 255);</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>300</source>
        <translation>300</translation>
    </message>
    <message>
        <source>600</source>
        <translation>600</translation>
    </message>
    <message>
        <source>1200</source>
        <translation>1200</translation>
    </message>
    <message>
        <source>2400</source>
        <translation>2400</translation>
    </message>
    <message>
        <source>4800</source>
        <translation>4800</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>38400</source>
        <translation>38400</translation>
    </message>
    <message>
        <source>43000</source>
        <translation>43000</translation>
    </message>
    <message>
        <source>56000</source>
        <translation>56000</translation>
    </message>
    <message>
        <source>57600</source>
        <translation>57600</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>The PC side cannot use 1.5 stop bits</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址，广播请用0</source>
        <translation>Station address of the module to configure; 0 to broadcast</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>传感器类型设置</source>
        <translation>Sensor types</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>PT100</source>
        <translation>PT100</translation>
    </message>
    <message>
        <source>PT1000</source>
        <translation>PT1000</translation>
    </message>
    <message>
        <source>读取CH1</source>
        <translation>Read CH1</translation>
    </message>
    <message>
        <source>读取CH2</source>
        <translation>Read CH2</translation>
    </message>
    <message>
        <source>读取CH3</source>
        <translation>Read CH3</translation>
    </message>
    <message>
        <source>读取CH4</source>
        <translation>Read CH4</translation>
    </message>
    <message>
        <source>读取CH5</source>
        <translation>Read CH5</translation>
    </message>
    <message>
        <source>读取CH6</source>
        <translation>Read CH6</translation>
    </message>
    <message>
        <source>读取CH7</source>
        <translation>Read CH7</translation>
    </message>
    <message>
        <source>读取CH8</source>
        <translation>Read CH8</translation>
    </message>
    <message>
        <source>设置所有</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Live temperature (℃)</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offsets</translation>
    </message>
    <message>
        <source>(-12.8-12.7)</source>
        <translation>(-12.8 to 12.7)</translation>
    </message>
    <message>
        <source>设置范围为(-12.8~12.7)</source>
        <translation>Range -12.8 to 12.7</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>随机ID，会重复</source>
        <translation>Random ID; two modules may share one</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC side cannot use 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>1.0</source>
        <translation>1.0</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>2.0</source>
        <translation>2.0</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>NONE</translation>
    </message>
    <message>
        <source>ODD</source>
        <translation>ODD</translation>
    </message>
    <message>
        <source>EVEN</source>
        <translation>EVEN</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>CLR</translation>
    </message>
    <message>
        <source>Velkor 热电偶型 调试软件 </source>
        <translation>Velkor RTD Transmitter Console </translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation>This program does not support 43000 bit/s</translation>
    </message>
    <message>
        <source>自动查找功能只能接一个设备</source>
        <translation>Search works with one module connected only</translation>
    </message>
    <message>
        <source>8种热电偶类型可选择，</source>
        <translation>Each channel takes a PT100 or a PT1000 sensor,</translation>
    </message>
    <message>
        <source>正负温测量，温度精确到一位小数点</source>
        <translation>and reads below and above zero, to a tenth of a degree</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>自动查找 (F5)</source>
        <translation>Search for a module (F5)</translation>
    </message>
    <message>
        <source>温度趋势 (F6)</source>
        <translation>Temperature trend (F6)</translation>
    </message>
    <message>
        <source>偏移校准 (F7)</source>
        <translation>Offset calibration (F7)</translation>
    </message>
    <message>
        <source>串口已断开!</source>
        <translation>The serial port was disconnected!</translation>
    </message>
    <message>
        <source>正在自动查找，查找结束后才能校准</source>
        <translation>A search is running; calibrate once it has ended</translation>
    </message>
    <message>
        <source>模块配置 (F8)</source>
        <translation>Module configuration (F8)</translation>
    </message>
    <message>
        <source>正在自动查找，查找结束后才能配置模块</source>
        <translation>A search is running; configure the module once it has ended</translation>
    </message>
    <message>
        <source>COM%1: 适配器回显发送的数据, 回显已自动滤除</source>
        <translation>COM%1: the adapter echoes what it sends; the echo is left out</translation>
    </message>
    <message>
        <source>COM%1: 伪终端没有校验位, 已按无校验打开</source>
        <translation>COM%1: a pseudo-terminal carries no parity bit; opened without parity</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>关闭端口</source>
        <translation>Close the port</translation>
    </message>
    <message>
        <source>打开端口</source>
        <translation>Open the port</translation>
    </message>
    <message>
        <source>CH1 传感器类型 设置</source>
        <translation>Set CH1 sensor type</translation>
    </message>
    <message>
        <source>CH1 传感器类型</source>
        <translation>CH1 sensor type</translation>
    </message>
    <message>
        <source>CH1 传感器类型 读取</source>
        <translation>Read CH1 sensor type</translation>
    </message>
    <message>
        <source>CH2 传感器类型 设置</source>
        <translation>Set CH2 sensor type</translation>
    </message>
    <message>
        <source>CH2 传感器类型</source>
        <translation>CH2 sensor type</translation>
    </message>
    <message>
        <source>CH2 传感器类型 读取</source>
        <translation>Read CH2 sensor type</translation>
    </message>
    <message>
        <source>CH3 传感器类型 设置</source>
        <translation>Set CH3 sensor type</translation>
    </message>
    <message>
        <source>CH3 传感器类型</source>
        <translation>CH3 sensor type</translation>
    </message>
    <message>
        <source>CH3 传感器类型 读取</source>
        <translation>Read CH3 sensor type</translation>
    </message>
    <message>
        <source>CH4 传感器类型 设置</source>
        <translation>Set CH4 sensor type</translation>
    </message>
    <message>
        <source>CH4 传感器类型</source>
        <translation>CH4 sensor type</translation>
    </message>
    <message>
        <source>CH4 传感器类型 读取</source>
        <translation>Read CH4 sensor type</translation>
    </message>
    <message>
        <source>CH5 传感器类型 设置</source>
        <translation>Set CH5 sensor type</translation>
    </message>
    <message>
        <source>CH5 传感器类型</source>
        <translation>CH5 sensor type</translation>
    </message>
    <message>
        <source>CH5 传感器类型 读取</source>
        <translation>Read CH5 sensor type</translation>
    </message>
    <message>
        <source>CH6 传感器类型 设置</source>
        <translation>Set CH6 sensor type</translation>
    </message>
    <message>
        <source>CH6 传感器类型</source>
        <translation>CH6 sensor type</translation>
    </message>
    <message>
        <source>CH6 传感器类型 读取</source>
        <translation>Read CH6 sensor type</translation>
    </message>
    <message>
        <source>CH7 传感器类型 设置</source>
        <translation>Set CH7 sensor type</translation>
    </message>
    <message>
        <source>CH7 传感器类型</source>
        <translation>CH7 sensor type</translation>
    </message>
    <message>
        <source>CH7 传感器类型 读取</source>
        <translation>Read CH7 sensor type</translation>
    </message>
    <message>
        <source>CH8 传感器类型 设置</source>
        <translation>Set CH8 sensor type</translation>
    </message>
    <message>
        <source>CH8 传感器类型</source>
        <translation>CH8 sensor type</translation>
    </message>
    <message>
        <source>CH8 传感器类型 读取</source>
        <translation>Read CH8 sensor type</translation>
    </message>
    <message>
        <source>传感器类型 设置所有</source>
        <translation>Set all sensor types</translation>
    </message>
    <message>
        <source>传感器类型 读取所有</source>
        <translation>Read all sensor types</translation>
    </message>
    <message>
        <source>传感器类型 Reset</source>
        <translation>Reset sensor types</translation>
    </message>
    <message>
        <source>八个通道都选PT100，不发送</source>
        <translation>Chooses PT100 for all eight channels; sends nothing</translation>
    </message>
    <message>
        <source>CH1 温度</source>
        <translation>CH1 temperature</translation>
    </message>
    <message>
        <source>CH1 温度 读取</source>
        <translation>Read CH1 temperature</translation>
    </message>
    <message>
        <source>CH2 温度</source>
        <translation>CH2 temperature</translation>
    </message>
    <message>
        <source>CH2 温度 读取</source>
        <translation>Read CH2 temperature</translation>
    </message>
    <message>
        <source>CH3 温度</source>
        <translation>CH3 temperature</translation>
    </message>
    <message>
        <source>CH3 温度 读取</source>
        <translation>Read CH3 temperature</translation>
    </message>
    <message>
        <source>CH4 温度</source>
        <translation>CH4 temperature</translation>
    </message>
    <message>
        <source>CH4 温度 读取</source>
        <translation>Read CH4 temperature</translation>
    </message>
    <message>
        <source>CH5 温度</source>
        <translation>CH5 temperature</translation>
    </message>
    <message>
        <source>CH5 温度 读取</source>
        <translation>Read CH5 temperature</translation>
    </message>
    <message>
        <source>CH6 温度</source>
        <translation>CH6 temperature</translation>
    </message>
    <message>
        <source>CH6 温度 读取</source>
        <translation>Read CH6 temperature</translation>
    </message>
    <message>
        <source>CH7 温度</source>
        <translation>CH7 temperature</translation>
    </message>
    <message>
        <source>CH7 温度 读取</source>
        <translation>Read CH7 temperature</translation>
    </message>
    <message>
        <source>CH8 温度</source>
        <translation>CH8 temperature</translation>
    </message>
    <message>
        <source>CH8 温度 读取</source>
        <translation>Read CH8 temperature</translation>
    </message>
    <message>
        <source>温度 读取所有</source>
        <translation>Read all temperatures</translation>
    </message>
    <message>
        <source>CH1 偏移 设置</source>
        <translation>Set CH1 offset</translation>
    </message>
    <message>
        <source>CH1 偏移</source>
        <translation>CH1 offset</translation>
    </message>
    <message>
        <source>CH1 偏移 读取</source>
        <translation>Read CH1 offset</translation>
    </message>
    <message>
        <source>CH2 偏移 设置</source>
        <translation>Set CH2 offset</translation>
    </message>
    <message>
        <source>CH2 偏移</source>
        <translation>CH2 offset</translation>
    </message>
    <message>
        <source>CH2 偏移 读取</source>
        <translation>Read CH2 offset</translation>
    </message>
    <message>
        <source>CH3 偏移 设置</source>
        <translation>Set CH3 offset</translation>
    </message>
    <message>
        <source>CH3 偏移</source>
        <translation>CH3 offset</translation>
    </message>
    <message>
        <source>CH3 偏移 读取</source>
        <translation>Read CH3 offset</translation>
    </message>
    <message>
        <source>CH4 偏移 设置</source>
        <translation>Set CH4 offset</translation>
    </message>
    <message>
        <source>CH4 偏移</source>
        <translation>CH4 offset</translation>
    </message>
    <message>
        <source>CH4 偏移 读取</source>
        <translation>Read CH4 offset</translation>
    </message>
    <message>
        <source>CH5 偏移 设置</source>
        <translation>Set CH5 offset</translation>
    </message>
    <message>
        <source>CH5 偏移</source>
        <translation>CH5 offset</translation>
    </message>
    <message>
        <source>CH5 偏移 读取</source>
        <translation>Read CH5 offset</translation>
    </message>
    <message>
        <source>CH6 偏移 设置</source>
        <translation>Set CH6 offset</translation>
    </message>
    <message>
        <source>CH6 偏移</source>
        <translation>CH6 offset</translation>
    </message>
    <message>
        <source>CH6 偏移 读取</source>
        <translation>Read CH6 offset</translation>
    </message>
    <message>
        <source>CH7 偏移 设置</source>
        <translation>Set CH7 offset</translation>
    </message>
    <message>
        <source>CH7 偏移</source>
        <translation>CH7 offset</translation>
    </message>
    <message>
        <source>CH7 偏移 读取</source>
        <translation>Read CH7 offset</translation>
    </message>
    <message>
        <source>CH8 偏移 设置</source>
        <translation>Set CH8 offset</translation>
    </message>
    <message>
        <source>CH8 偏移</source>
        <translation>CH8 offset</translation>
    </message>
    <message>
        <source>CH8 偏移 读取</source>
        <translation>Read CH8 offset</translation>
    </message>
    <message>
        <source>偏移 Reset</source>
        <translation>Reset offsets</translation>
    </message>
    <message>
        <source>八个偏移框都填0，不发送</source>
        <translation>Puts 0 in all eight offset boxes; sends nothing</translation>
    </message>
    <message>
        <source>偏移 设置所有</source>
        <translation>Set all offsets</translation>
    </message>
    <message>
        <source>偏移 读取所有</source>
        <translation>Read all offsets</translation>
    </message>
    <message>
        <source>模块站地址 设置</source>
        <translation>Set module station</translation>
    </message>
    <message>
        <source>模块站地址</source>
        <translation>Module station</translation>
    </message>
    <message>
        <source>模块站地址 读取</source>
        <translation>Read module station</translation>
    </message>
    <message>
        <source>模块波特率 设置</source>
        <translation>Set module baud rate</translation>
    </message>
    <message>
        <source>模块波特率</source>
        <translation>Module baud rate</translation>
    </message>
    <message>
        <source>模块波特率 读取</source>
        <translation>Read module baud rate</translation>
    </message>
    <message>
        <source>模块温度 读取</source>
        <translation>Read module temperature</translation>
    </message>
    <message>
        <source>随机ID</source>
        <translation>Random ID</translation>
    </message>
    <message>
        <source>随机ID 读取</source>
        <translation>Read random ID</translation>
    </message>
    <message>
        <source>模块停止位 设置</source>
        <translation>Set module stop bits</translation>
    </message>
    <message>
        <source>模块停止位</source>
        <translation>Module stop bits</translation>
    </message>
    <message>
        <source>模块停止位 读取</source>
        <translation>Read module stop bits</translation>
    </message>
    <message>
        <source>模块校验 设置</source>
        <translation>Set module parity</translation>
    </message>
    <message>
        <source>模块校验</source>
        <translation>Module parity</translation>
    </message>
    <message>
        <source>模块校验 读取</source>
        <translation>Read module parity</translation>
    </message>
    <message>
        <source>监视记录</source>
        <translation>Monitor log</translation>
    </message>
    <message>
        <source>发送和接收的帧及提示</source>
        <translation>Frames sent and received, and notes</translation>
    </message>
    <message>
        <source>清除监视记录</source>
        <translation>Clear the monitor log</translation>
    </message>
    <message>
        <source>%1 的驱动程序在 2 秒内没有响应，已放弃打开该串口。</source>
        <translation>The driver of %1 did not answer within 2 s; opening the port was given up.</translation>
    </message>
    <message>
        <source>RS-485 方向</source>
        <translation>RS-485 direction</translation>
    </message>
    <message>
        <source>发送前和发送后的等待 (ms, 0 到 %1), 以逗号分隔:</source>
        <translation>Delays before and after sending (ms, 0 to %1), separated by a comma:</translation>
    </message>
    <message>
        <source>“%1”不是两个 0 到 %2 ms 的等待, 例如 2,1。</source>
        <translation>“%1” is not two delays of 0 to %2 ms, such as 2,1.</translation>
    </message>
    <message>
        <source>批量配置</source>
        <translation>Batch</translation>
    </message>
    <message>
        <source>正在批量配置模块。停止批量配置并退出？</source>
        <translation>Modules are being commissioned. Stop the batch and quit?</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>Velkor 调试软件  版本 %1</source>
        <translation>Velkor Console  version %1</translation>
    </message>
</context>
</TS>
